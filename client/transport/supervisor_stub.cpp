// Placeholder until the supervisor thread lands.
#include "transport_threads.h"

namespace tamovox {
void supervisorThread() {}
}  // namespace tamovox
