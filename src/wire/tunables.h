// Every tunable of this module, with its reason.
#pragma once

namespace corvane::wire {

// Deeper than any real signaling text goes. Past it a subtree is replaced by a marker,
// which bounds the recursion here and in the writer whatever a peer sends.
inline constexpr int kMaxCredentialMaskDepth = 32;

}  // namespace corvane::wire
