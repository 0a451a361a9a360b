// The page's version. The build writes the project's version (CMakeLists.txt) into the copy
// that corvane-signal serves; this one, read by the page's own tests, names none.
export const PAGE_VERSION = 'development';
