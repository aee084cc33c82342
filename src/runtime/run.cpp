#include "runtime/run.h"

#include <memory>

namespace zimbrook {

void renewRun() {
  // The same type at the same place: every name for the old run names the
  // new one.
  std::destroy_at(&theRun);
  std::construct_at(&theRun);
}

}  // namespace zimbrook
