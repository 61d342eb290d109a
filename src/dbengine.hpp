// The engine's road for one query: the struct-name test and the dispatch on the first token.
// main() (dbengine.cpp) only sets up the process and reports what comes back.
#pragma once

#include <memory_resource>
#include <string_view>

#include "platform/error.hpp"

namespace korvane {

// True for "User", "Message" and "describe", compared byte for byte.
[[nodiscard]] bool isStructInSchema(std::string_view struct_name_to_check) noexcept;

// Runs one query. `null_term_query_str` must be followed by a 0 byte.
[[nodiscard]] Result<void> runQuery(std::pmr::memory_resource& allocator,
                                    std::string_view null_term_query_str) noexcept;

// Writes "error: {name}\n" and the trace to standard error, one line "    at NAME
// (FILE:LINE)" per place, ignoring write failures.
void reportError(Error error) noexcept;

}  // namespace korvane
