#include "install/install.h"

namespace qv::install {

// Hook installation is not in this build yet: nothing is installed.
Status run_install() { return Status{}; }

}  // namespace qv::install
