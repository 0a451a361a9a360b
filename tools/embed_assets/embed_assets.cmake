# corvane_embed_assets(TARGET NAMESPACE ns BASE_DIR dir [OVERLAY_DIR dir] FILES rel...)
#
# A static library TARGET holding the FILES (relative to BASE_DIR, served as "/rel"),
# Brotli-compressed at build time. Its header TARGET.h declares `ns::assets()`. A file that
# OVERLAY_DIR also holds (made by the build) is taken from there.
function(corvane_embed_assets target)
  cmake_parse_arguments(EMBED "" "NAMESPACE;BASE_DIR;OVERLAY_DIR" "FILES" ${ARGN})
  if(NOT EMBED_NAMESPACE OR NOT EMBED_BASE_DIR)
    message(FATAL_ERROR "corvane_embed_assets(${target}): NAMESPACE and BASE_DIR are required")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(out_cpp ${out_dir}/${target}.cpp)
  set(out_h ${out_dir}/${target}.h)
  set(inputs)
  set(dirs ${EMBED_BASE_DIR})
  foreach(file IN LISTS EMBED_FILES)
    list(APPEND inputs ${EMBED_BASE_DIR}/${file})
    if(EMBED_OVERLAY_DIR AND EXISTS ${EMBED_OVERLAY_DIR}/${file})
      list(APPEND inputs ${EMBED_OVERLAY_DIR}/${file})
    endif()
  endforeach()
  if(EMBED_OVERLAY_DIR)
    set(dirs "${EMBED_BASE_DIR}:${EMBED_OVERLAY_DIR}")
  endif()
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND embed_assets ${out_cpp} ${out_h} ${EMBED_NAMESPACE} ${dirs} ${EMBED_FILES}
    DEPENDS embed_assets ${inputs}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC corvane_asset_table)
endfunction()
