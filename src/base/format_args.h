#pragma once
// The program's printf engine reads no floating-point argument: its %f takes an unsigned 32-bit
// count of millionths (debug_elapsed gives one for a duration). A double handed to a formatting
// function through "..." would be read as garbage, so each formatting function is a template
// over its arguments that refuses a floating-point one when the call is compiled.
#include <type_traits>

template <typename... A>
inline constexpr bool format_args_ok = (!std::is_floating_point_v<std::remove_cvref_t<A>> && ...);
