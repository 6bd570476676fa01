#pragma once

// Chats written straight into a library: 60 replies each, every one with its details, and one
// message in fifty showing a picture of its own. What the attachment benchmarks read references
// from.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <string>

namespace quorl::bench {

inline void addPictureChats(Library& library, int chats) {
  library.transaction([&] {
    for (int c = 0; c < chats; ++c) {
      const std::string chat = "chat-" + std::to_string(c);
      library.query("INSERT INTO chat(id,title,target,modified) VALUES(?,'Chat','root',0)", {chat});
      for (int m = 0; m < 60; ++m) {
        const std::string id = chat + "-" + std::to_string(m);
        library.query("INSERT INTO message(id,chat,role,body,model,state,error) "
                      "VALUES(?,?,'assistant','An answer.','vendor/model','complete','')",
                      {id, chat});
        std::string info = R"({"created":721692800.25,"started":721692801.5,)"
                           R"("firstOutput":721692802.75,"ended":721692830.125,)"
                           R"("generation":"gen-)" +
                           id + R"(","usage":{"prompt":1234,"completion":567,"cost":0.0123})";
        if (m % 50 == 0) {
          info += R"(,"images":[")" + AttachmentStore(library).store("picture " + id) + "\"]";
        }
        library.query("INSERT INTO message_info(id,value) VALUES(?,?)", {id, info + "}"});
      }
    }
  });
}

} // namespace quorl::bench
