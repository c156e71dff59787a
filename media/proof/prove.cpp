/*
 * Starts a proof of the source for the two times, then has it prove the clip, passing on a failed
 * start.
 */
#include "media/proof.hpp"

namespace snip::media {

Result<ClipProof> prove_clip(const std::string &clip, const std::string &source,
                             double in_secs, double out_secs) {
  auto prover = start_proof(source, in_secs, out_secs, ProofScope{true, true});
  if (!prover) {
    return prover.failure();
  }
  return (*prover)->prove(clip);
}

} // namespace snip::media
