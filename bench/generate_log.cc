// generate_log SIZE [SECTION-LINES [arrows|thick]] > PROJECT.LOG
//
// Writes a realistic project log of about SIZE bytes (a number with an optional K, M or G
// suffix): thousands of sections of compiler messages 60 to 200 bytes long, now and then a
// very long line, and last the section for TARGET.C, of SECTION-LINES lines (default 20).
// With "arrows", every 65th byte of a message is '>', as in the messages of template-heavy C++
// code. With "thick", the messages are short lines of C++ template names and caret lines, thick
// with '>' ("std::map<K, std::vector<V>>", "a->b"): the worst case for a search that filters on
// the marker's '>'. The same arguments always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::uint64_t parse_size(const char* text) {
  char* suffix = nullptr;
  std::uint64_t size = std::strtoull(text, &suffix, 10);
  switch (*suffix) {
    case 'G':
      size <<= 10;
      [[fallthrough]];
    case 'M':
      size <<= 10;
      [[fallthrough]];
    case 'K':
      size <<= 10;
  }
  return size;
}

// Raw engine output only: the standard distributions differ between libraries.
class Generator {
 public:
  std::uint64_t below(std::uint64_t bound) { return engine_() % bound; }

  bool arrows = false;
  bool thick = false;

  std::string message(const std::string& file) {
    if (thick) {
      static const char* const pieces[] = {"std::vector<T>", ">>",     " > ",  "a->b", "<U>",
                                           "std::map<K, V>", "  |   ", "^~~~", "x>y",  ">::"};
      std::string line = "  ";
      for (std::uint64_t i = 0, count = 2 + below(5); i < count; ++i) {
        line += pieces[below(10)];
      }
      return line;
    }
    static const char* const kinds[] = {"error E2065: '%s' : undeclared identifier",
                                        "warning W4018: '<' : signed/unsigned mismatch in %s",
                                        "error E2143: syntax error : missing ';' before '%s'",
                                        "warning W4100: '%s' : unreferenced formal parameter",
                                        "note: see declaration of '%s'"};
    std::string word;
    for (std::uint64_t i = 0, length = 4 + below(20); i < length; ++i) {
      word += static_cast<char>('a' + below(26));
    }
    char text[512];
    std::snprintf(text, sizeof text, kinds[below(5)], word.c_str());
    std::string line = file + "(" + std::to_string(1 + below(3000)) + ":" +
                       std::to_string(1 + below(80)) + ") : " + text;
    // Pad to 60..200 bytes with the kind of context compilers print.
    const std::uint64_t length = 60 + below(141);
    while (line.size() < length) {
      line += " [-Wcontext ";
      line += word;
      line += "]";
    }
    line.resize(length);
    if (arrows) {
      for (std::size_t i = 64; i < line.size(); i += 65) {
        line[i] = '>';
      }
    }
    return line;
  }

 private:
  std::mt19937_64 engine_{20261222};
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("usage: generate_log SIZE [SECTION-LINES [arrows|thick]]\n", stderr);
    return 2;
  }
  const std::uint64_t size = parse_size(argv[1]);
  const std::uint64_t section_lines = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
  Generator generator;
  generator.arrows = argc > 3 && std::string(argv[3]) == "arrows";
  generator.thick = argc > 3 && std::string(argv[3]) == "thick";
  std::string out = "Build log for project BENCH, 4 jobs\n";
  std::uint64_t written = 0;
  auto flush = [&out, &written](bool always) {
    if (always || out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      written += out.size();
      out.clear();
    }
  };
  std::string tail = "====> Compiling SRC/APP/TARGET.C\n";
  for (std::uint64_t line = 0; line < section_lines; ++line) {
    tail += generator.message("target.c") + "\n";
  }
  for (std::uint64_t section = 0; written + out.size() + tail.size() < size; ++section) {
    const std::string name = "module_" + std::to_string(section);
    std::string upper = name;
    for (char& c : upper) {
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    out += "====> Compiling SRC/LIB/" + upper + ".C\n";
    for (std::uint64_t line = 0, count = generator.below(40); line < count; ++line) {
      out += generator.message(name + ".c") + "\n";
    }
    // A template error a few KiB long in one section in a thousand.
    if (generator.below(1000) == 0) {
      out += name + ".c(1:1) : error E2664: cannot convert " +
             std::string(4096 + generator.below(60000), 'T') + "\n";
    }
    flush(false);
  }
  out += tail;
  flush(true);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
