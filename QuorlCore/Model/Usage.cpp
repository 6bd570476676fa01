/*
 * Applies QUORL_JSON_FIELDS to the usage records, each paired with its field list from the header.
 */
#include "QuorlCore/Model/Usage.hpp"

#include <charconv>
#include <cmath>

namespace quorl {

QUORL_JSON_FIELDS(Usage::Prompt, usagePromptFields);
QUORL_JSON_FIELDS(Usage::Output, usageOutputFields);
QUORL_JSON_FIELDS(Usage::Tools, usageToolsFields);
QUORL_JSON_FIELDS(Usage, usageFields);

} // namespace quorl
