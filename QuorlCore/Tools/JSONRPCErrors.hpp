#pragma once

// The JSON-RPC error codes Quorl sends or recognises, on both ends of MCP: the client session
// (`MCPConnection`, `MCPPipes`) and `quorl-mcp`. A code on the wire is a number: these are the
// one place it is spelled.

#include <cstdint>

namespace quorl::jsonrpc {

// Codes fixed by JSON-RPC 2.0.
inline constexpr std::int64_t parseError = -32700;     // the message is not JSON
inline constexpr std::int64_t invalidRequest = -32600; // not a request object, or a bad id
inline constexpr std::int64_t methodNotFound = -32601;
inline constexpr std::int64_t invalidParams = -32602;
inline constexpr std::int64_t internalError = -32603;

// Server-defined codes of MCP.
// A request carries a per-request protocol version the server does not speak.
inline constexpr std::int64_t unsupportedProtocolVersion = -32022;

} // namespace quorl::jsonrpc
