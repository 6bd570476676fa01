#pragma once

// Whether a message is writing: its run streams and its first reasoning or output token has
// arrived. A streaming reply that has received nothing yet only waits. The run indicator, the
// picker's chat previews and the window tab strip's marks share this test.

namespace quorl {

struct Message;

bool isWriting(const Message& message);

} // namespace quorl
