#pragma once

// The mapping of a chat row shared by the library's readers.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

// A row whose first three columns are id, title and pin. A pin that is NULL or not a base-10
// integer reads as no pin.
Chat chatFromRow(const SQLRow& row);
// The same, with the texts taken from the row rather than copied: a list of thousands of chats
// allocates each text once.
Chat takeChat(SQLRow& row);

} // namespace quorl
