#pragma once

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace quorl::testing {

// A private folder per test, used as the data home so no test touches the user's library.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorl-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    previousData_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
  }
  ~TemporaryFolder() {
    if (previousData_.empty()) {
      ::unsetenv("XDG_DATA_HOME");
    } else {
      ::setenv("XDG_DATA_HOME", previousData_.c_str(), 1);
    }
    ProcessArguments::set(std::vector<std::string>{});
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::string previousData_;
};

// Sets an environment variable for the holder's life, then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) previous_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A file's whole content ("" when it cannot be read), and a file written with exactly `text`.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The sentence an action fails with, or "(no error)".
inline std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& e) {
    return e.message();
  }
  return "(no error)";
}

// A message with a fixed id; replies get a model, as a sent reply always has one.
inline Message messageNamed(std::string id, std::optional<std::string> parent, Role role,
                            RunState state = RunState::complete, std::string text = "text") {
  Message m;
  m.id = std::move(id);
  m.parent = std::move(parent);
  m.role = role;
  m.state = state;
  m.text = std::move(text);
  if (role == Role::assistant) m.model = "vendor/model";
  return m;
}

// Chats whose titles, prompts and replies have many lengths, words repeated and shared, so that
// sizes, frequencies and the title's weight all move a ranking; a word in nearly every document
// gets the smallest inverse frequency. Each body starts with `lead`.
inline void addRankedChats(Library& library, int chats, const std::string& lead) {
  library.transaction([&] {
    for (int c = 0; c < chats; ++c) {
      const std::string chat = "chat-" + std::to_string(c);
      library.query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',?)",
                    {chat, c % 3 ? "Orbit notes " + std::to_string(c) : "Garden", "1"});
      std::optional<std::string> parent;
      for (int t = 0; t < 6; ++t) {
        const std::string id = chat + "-" + std::to_string(t);
        std::string body = lead;
        for (int i = 0; i < (c * 7 + t * 3) % 11; ++i) body += "orbit ";
        for (int i = 0; i < (c + t) % 5; ++i) body += "garden soil rotation ";
        if (t % 2) body += "東京 orbital période ";
        library.query("INSERT INTO message(id,chat,parent,role,body,model,state,error) "
                      "VALUES(?,?,?,?,?,'m','complete','')",
                      {id, chat, parent, t % 2 ? "assistant" : "user", body});
        parent = id;
      }
    }
  });
}

} // namespace quorl::testing
