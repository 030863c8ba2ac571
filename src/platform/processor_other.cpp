#include "platform/processor.h"

namespace quillmar::platform {

ProcessorFeatures processor_features() {
  return {};  // a processor the program has no vector code of its own for
}

}  // namespace quillmar::platform
