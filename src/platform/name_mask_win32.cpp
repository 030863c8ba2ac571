/*
 * Windows masks compare ASCII letters in either case, other bytes exactly.
 */
#include "platform/name_mask.h"

namespace quillmar::platform {

MaskLetterCase system_mask_letter_case() {
  return MaskLetterCase::ascii_insensitive;
}

}  // namespace quillmar::platform
