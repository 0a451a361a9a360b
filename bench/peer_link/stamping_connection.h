// Puts the real webrtcbin connection behind a thin layer that stamps the wall-clock time
// at which each data channel message reaches our runtime (the channel's message handler,
// on the connection's strand), before the product's handler sees it. Together with the
// post stamps this splits the one-way latency into the network part (page, SCTP, DTLS,
// ICE, webrtcbin) and our part (inbox, dispatch, motion, post).
#pragma once

#include "link/session.h"

namespace corvane::bench {

link::PeerConnectionFactory stamping_factory();

}  // namespace corvane::bench
