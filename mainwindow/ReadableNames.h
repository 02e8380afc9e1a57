#pragma once
// A readable C++ name as the tree shows it: the qualified function name
// first, its parameters after it; the access, "virtual"/"static", the
// return type and the calling convention, which come first in the
// demangler's text and hide the name in a narrow tree, are left out, and
// the template arguments of the scopes before the name shrink to "<…>".

#include <string>
#include <string_view>

namespace vv {

// "public: virtual int __thiscall ns::C::f(int) const" gives
// "ns::C::f(int) const"; "std::basic_string<wchar_t, …>::append(wchar_t
// const*)" gives "std::basic_string<…>::append(wchar_t const*)". A text it
// cannot take apart comes back as it is.
std::u16string ShortCppName(std::u16string_view readable);

}  // namespace vv
