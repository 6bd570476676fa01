#include "mcp-server/RequestLoop.hpp"

int main(int argc, char** argv) {
  return quorl::QuorlMCP::main(argc, argv);
}
