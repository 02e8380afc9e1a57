#pragma once
// Mangled names whose readable text doubles with each level: template
// arguments that refer back to the ones before them. A few hundred bytes
// would print gigabytes. Header-only, for the tests and the benchmarks.

#include <string>

namespace vv::test {

// f<A, B<f, f>, B<B<f, f>, B<f, f>>, …>() in the Itanium scheme.
inline std::string DoublingTemplatesItanium(int levels) {
  static const char* const kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto substitution = [](int index) {  // S_, S0_, … S9_, SA_, … SZ_, S10_, …
    if (index == 0) return std::string("S_");
    std::string id;
    for (int n = index - 1;; n /= 36) {
      id.insert(id.begin(), kDigits[n % 36]);
      if (n < 36) break;
    }
    return "S" + id + "_";
  };
  std::string name = "_Z1fI1A1BIS_S_E";  // f<A, B<f, f>, …>: f, A, B, B<f, f>
  for (int level = 2; level <= levels; ++level)
    name += substitution(2) + "I" + substitution(level + 1) + substitution(level + 1) + "E";
  return name + "EvT_";
}

// The same in the Microsoft scheme, where the parser itself renders each
// template name it may refer back to: B<B<…>, 1> with 1 the inner B.
inline std::string DoublingTemplatesMicrosoft(int levels) {
  std::string name = "?f@@YAX";
  for (int i = 0; i < levels; ++i) name += "V?$B@";
  name += "UA@@U1@@@";
  for (int i = 1; i < levels; ++i) name += "V1@@@";
  return name + "@Z";
}

}  // namespace vv::test
