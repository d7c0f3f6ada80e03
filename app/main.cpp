// vezav-subprocess: the runtime starts it for every renderer, GPU or utility
// process. It always exits with 0.
#include "app/SubProcessMain.h"

int main(int argc, char** argv) {
  {
    const VezaV::TVezaVModules modules(argc, argv);
    VezaV::RunSubProcessMain();
  }
  return 0;
}
