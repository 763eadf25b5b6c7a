// The program's name as the console and every archive file show it.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick {

inline constexpr char PROG[] = "KVT Log Manager";
inline constexpr char VER[] = "1.0a";
inline constexpr char AUTHOR[] = "Quillmoss(KVT)";

/// "KVT Log Manager 1.0a".
std::string Title();
/// The "-=-=" rule that sets the title off, `width` characters wide.
std::string Rule(std::size_t width);

}  // namespace tarnwick
