/*
 * Builds the one state on the first call, once even across threads.
 */
#include "shared_state.h"

namespace pemaro {

SharedState& Shared() {
  static SharedState state;
  return state;
}

}  // namespace pemaro
