#include <skiff/platform/xml_dom.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <malloc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

constexpr std::string_view MsgNotWellFormed = "XML document is not well-formed: %s at offset %d";
constexpr std::string_view MsgDocType = "XML document type declarations (DOCTYPE) are not allowed";
constexpr std::string_view MsgManyRoots = "XML document has more than one top level element";
constexpr std::string_view MsgEncoding = "XML encoding '%s' is not supported";
constexpr std::string_view MsgNotSingleText = "Element does not contain a single text node";
constexpr std::string_view MsgBadMove = "Node cannot be moved to this place";
constexpr std::string_view MsgBadChar =
    "XML document is not well-formed: character U+%s is not allowed";
constexpr std::string_view MsgUndeclaredEntity =
    "XML document is not well-formed: reference to undeclared entity '%s'";
constexpr std::string_view MsgBadReference = "XML document is not well-formed: bad reference '%s'";

constexpr std::string_view XmlnsPrefix = "xmlns";

std::string_view View(const char *s) noexcept { return std::string_view(s); }

// pugixml takes a page of this size from malloc for nearly every document and frees it when the
// document goes; a thread keeps one freed page for its next document. Blocks a little larger
// count as pages too (malloc rounds up), much larger ones (a long text's own block) never stay.
constexpr std::size_t PugiPageBytes = 32768;
constexpr std::size_t PugiPageSlack = 256;

thread_local bool SparePageGone = false; // the thread is ending: nothing is kept any more

struct TSparePage {
  void *Block = nullptr;
  std::size_t Usable = 0;
  ~TSparePage() {
    std::free(Block);
    Block = nullptr;
    SparePageGone = true;
  }
};
thread_local TSparePage SparePage;

void *AllocatePugi(std::size_t size) {
  if (size > PugiPageBytes / 2 && !SparePageGone) {
    TSparePage &spare = SparePage;
    if (spare.Block != nullptr && size <= spare.Usable)
      return std::exchange(spare.Block, nullptr);
  }
  return std::malloc(size);
}

void DeallocatePugi(void *block) {
  if (block != nullptr && !SparePageGone) {
    TSparePage &spare = SparePage;
    if (spare.Block == nullptr) {
      const std::size_t usable = malloc_usable_size(block);
      if (usable >= PugiPageBytes && usable <= PugiPageBytes + PugiPageSlack) {
        spare.Block = block;
        spare.Usable = usable;
        return;
      }
    }
  }
  std::free(block);
}

// Our pair is malloc and free as pugixml's own is, so blocks either made are freed by the
// other. It replaces only pugixml's own pair, which lives in pugixml's shared library: a pair
// the program installed, or a pugixml linked into the program, is left alone.
bool KeepPugiPages() noexcept {
  Dl_info current{};
  Dl_info pugixml{};
  Dl_info ours{};
  const auto address = [](auto function) { return reinterpret_cast<void *>(function); };
  if (dladdr(address(pugi::get_memory_allocation_function()), &current) == 0 ||
      dladdr(address(&pugi::get_memory_allocation_function), &pugixml) == 0 ||
      dladdr(address(&KeepPugiPages), &ours) == 0)
    return false;
  if (current.dli_fbase != pugixml.dli_fbase || pugixml.dli_fbase == ours.dli_fbase)
    return false;
  pugi::set_memory_management_functions(&AllocatePugi, &DeallocatePugi);
  return true;
}

// Before main, while the program runs one thread.
[[maybe_unused]] const bool PugiPagesKept = KeepPugiPages();

// pugixml takes names as NUL-terminated strings; most names fit the buffer.
class TCName {
public:
  TCName(std::string_view prefix, std::string_view local) {
    const std::size_t size = prefix.empty() ? local.size() : prefix.size() + 1 + local.size();
    char *p = FBuf;
    if (size >= sizeof(FBuf)) {
      FLong.resize(size);
      p = FLong.data();
    }
    if (!prefix.empty()) {
      std::memcpy(p, prefix.data(), prefix.size());
      p[prefix.size()] = ':';
      std::memcpy(p + prefix.size() + 1, local.data(), local.size());
    } else if (!local.empty()) {
      std::memcpy(p, local.data(), local.size());
    }
    p[size] = '\0';
    FPtr = size >= sizeof(FBuf) ? FLong.c_str() : FBuf;
  }
  explicit TCName(std::string_view name) : TCName({}, name) {}
  const char *c_str() const noexcept { return FPtr; }

private:
  char FBuf[128];
  std::string FLong;
  const char *FPtr;
};

// Compares a NUL-terminated pugixml string with a view without measuring the whole string.
// Names and URIs are short: a plain loop beats a library call here.
bool NameEquals(const char *s, std::string_view v) noexcept {
  for (const char c : v)
    if (*s++ != c) // also stops at the terminator of a shorter s
      return false;
  return *s == '\0';
}

bool IsXmlns(const char *s) noexcept {
  return s[0] == 'x' && s[1] == 'm' && s[2] == 'l' && s[3] == 'n' && s[4] == 's';
}

// True when the attribute is a namespace declaration; `prefix` receives the prefix it binds.
bool IsNamespaceDecl(const char *attrName, std::string_view &prefix) noexcept {
  if (!IsXmlns(attrName))
    return false;
  if (attrName[5] == '\0') {
    prefix = {};
    return true;
  }
  if (attrName[5] != ':')
    return false;
  prefix = View(attrName + 6);
  return true;
}

bool DeclaresPrefix(const char *attrName, std::string_view prefix) noexcept {
  if (!IsXmlns(attrName))
    return false;
  if (prefix.empty())
    return attrName[5] == '\0';
  return attrName[5] == ':' && NameEquals(attrName + 6, prefix);
}

bool IsBlanks(const char *s) noexcept {
  for (; *s != '\0'; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r')
      return false;
  return true;
}

// The first child of a node as this layer shows it. Blanks are kept as text only where they are
// an element's whole content, but once an element holds its leading text itself pugixml no longer
// sees that text as a child: blanks after it and a comment or processing instruction (which are
// not kept) stay as a lone text node. It is not shown, as it would not exist without held texts.
pugi::xml_node FirstShownChild(pugi::xml_node node) noexcept {
  const pugi::xml_node child = node.first_child();
  if (child && *node.value() != '\0' && child.type() == pugi::node_pcdata &&
      !child.next_sibling() && IsBlanks(child.value()))
    return {};
  return child;
}

// Removes such hidden blanks before a change would show them.
void DropHiddenBlanks(pugi::xml_node node) {
  if (const pugi::xml_node child = node.first_child(); child && !FirstShownChild(node))
    node.remove_child(child);
}

} // namespace

// The namespace declarations in scope at one element, nearest first and one per prefix (a
// farther one of the same prefix is hidden), with the element and its ancestors.
struct TXmlKeptScope {
  struct TDecl {
    std::string Prefix;
    pugi::xml_attribute Attr;
  };
  pugi::xml_node Node;
  std::vector<pugi::xml_node> Chain; // Node and its ancestor elements
  std::vector<TDecl> Decls;

  bool Holds(pugi::xml_node node) const noexcept {
    return std::find(Chain.begin(), Chain.end(), node) != Chain.end();
  }
};

namespace {

// True when a declaration of `prefix` on an element from `below` up to (not including) `above`
// hides one made on `above`.
bool HiddenBelow(pugi::xml_node below, pugi::xml_node above, std::string_view prefix) noexcept {
  for (; below != above; below = below.parent())
    for (pugi::xml_attribute b = below.first_attribute(); b; b = b.next_attribute())
      if (DeclaresPrefix(b.name(), prefix))
        return true;
  return false;
}

std::string_view LookupUri(pugi::xml_node node, std::string_view prefix,
                           const TXmlKeptScope *kept) noexcept {
  if (prefix == "xml")
    return XmlNamespace;
  if (prefix == XmlnsPrefix)
    return XmlnsNamespace;
  for (; node && node.type() == pugi::node_element; node = node.parent()) {
    if (kept != nullptr && node == kept->Node) {
      for (const TXmlKeptScope::TDecl &decl : kept->Decls)
        if (decl.Prefix == prefix)
          return View(decl.Attr.value());
      return {};
    }
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      if (DeclaresPrefix(a.name(), prefix))
        return View(a.value());
  }
  return {};
}

pugi::xml_attribute FindDecl(pugi::xml_node scope, std::string_view uri, bool allowDefault,
                             const TXmlKeptScope *kept) noexcept {
  if (uri.empty())
    return {};
  for (pugi::xml_node node = scope; node && node.type() == pugi::node_element;
       node = node.parent()) {
    if (kept != nullptr && node == kept->Node) {
      for (const TXmlKeptScope::TDecl &decl : kept->Decls)
        if ((allowDefault || !decl.Prefix.empty()) && NameEquals(decl.Attr.value(), uri) &&
            !HiddenBelow(scope, node, decl.Prefix))
          return decl.Attr;
      return {};
    }
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      std::string_view prefix;
      if (!IsNamespaceDecl(a.name(), prefix) || !NameEquals(a.value(), uri))
        continue;
      if (prefix.empty() && !allowDefault)
        continue;
      // A nearer declaration of the same prefix hides this one.
      if (!HiddenBelow(scope, node, prefix))
        return a;
    }
  }
  return {};
}

// The namespace of an attribute whose name is `prefix`:`local` (an empty prefix: none).
std::string_view AttrNamespace(pugi::xml_node owner, std::string_view prefix,
                               std::string_view local, const TXmlKeptScope *kept) noexcept {
  if (prefix.empty())
    return local == XmlnsPrefix ? XmlnsNamespace : std::string_view();
  return LookupUri(owner, prefix, kept);
}

// ---- encoding detection ---------------------------------------------------------------------

bool StartsWith(std::string_view s, std::string_view head) noexcept {
  return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

// The value of the encoding pseudo-attribute of an 8-bit XML declaration, or empty.
std::string_view DeclaredEncoding(std::string_view bytes) {
  if (!StartsWith(bytes, "<?xml"))
    return {};
  const std::size_t end = bytes.find("?>");
  std::string_view decl = bytes.substr(0, end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos)
    return {};
  std::size_t i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' ||
                             decl[i] == '\n' || decl[i] == '='))
    ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
    return {};
  const char quote = decl[i];
  const std::size_t close = decl.find(quote, i + 1);
  if (close == std::string_view::npos)
    return {};
  return decl.substr(i + 1, close - i - 1);
}

pugi::xml_encoding DetectEncoding(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2) {
    // Byte-order marks and UTF-16 text without one are recognised by pugixml itself.
    if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE) ||
        (b(0) == 0 && b(1) != 0) || (b(0) != 0 && b(1) == 0))
      return pugi::encoding_auto;
  }
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
    return pugi::encoding_utf8;
  const std::string_view declared = DeclaredEncoding(bytes);
  if (declared.empty())
    return pugi::encoding_utf8;
  for (std::string_view name : {"utf-8", "utf8", "us-ascii", "ascii"})
    if (SameTextIgnoreCase(declared, name))
      return pugi::encoding_utf8;
  for (std::string_view name : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1"})
    if (SameTextIgnoreCase(declared, name))
      return pugi::encoding_latin1;
  throw EXmlParseError(Format(MsgEncoding, std::string(declared)));
}

// ---- serialisation --------------------------------------------------------------------------

// Bytes each mode must look at (bit 1 << mode), and bytes that start a character XML cannot
// hold at all (Forbidden: control characters; 0xEF may start U+FFFE or U+FFFF).
constexpr unsigned char Forbidden = 8;
constexpr auto EscapeTable = [] {
  struct {
    unsigned char Kind[256] = {};
  } t;
  constexpr unsigned char text = 1 << emText, attr = 1 << emAttribute, html = 1 << emHtml;
  for (int c = 0; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r')
      t.Kind[c] = text | attr | html | Forbidden;
  t.Kind[0xEF] = text | attr | Forbidden; // pages keep U+FFFE and U+FFFF as they are
  for (unsigned char c : {'&', '<', '>'})
    t.Kind[c] = text | attr | html;
  t.Kind[static_cast<unsigned char>('\r')] = text | attr; // the parser would fold it into a LF
  t.Kind[static_cast<unsigned char>('"')] = attr | html;
  t.Kind[static_cast<unsigned char>('\n')] = attr; // in attributes the parser makes it a blank
  t.Kind[static_cast<unsigned char>('\t')] = attr;
  t.Kind[static_cast<unsigned char>('\'')] = html; // page attributes may be in either quote
  return t;
}();

std::string_view Replacement(char c) noexcept {
  switch (c) {
  case '&':
    return "&amp;";
  case '<':
    return "&lt;";
  case '>':
    return "&gt;";
  case '"':
    return "&quot;";
  case '\'':
    return "&#39;";
  case '\r':
    return "&#13;";
  case '\n':
    return "&#10;";
  case '\t':
    return "&#9;";
  default:
    return {};
  }
}

// What is written in place of a character XML cannot hold, so that a value holding one still
// gives a well-formed document.
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// Writes what stands for the byte that starts `rest`, one the mode looks at; returns how many
// bytes it stood for. `rest` holds at least the rest of that character.
std::size_t AppendSpecial(std::string &out, std::string_view rest) {
  const auto c = static_cast<unsigned char>(rest[0]);
  if (c == 0xEF) {
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF; other characters starting so stay.
    if (rest.size() >= 3 && rest[1] == '\xBF' && (rest[2] == '\xBE' || rest[2] == '\xBF')) {
      out.append(ReplacementCharacter);
      return 3;
    }
    out += rest[0];
  } else if ((EscapeTable.Kind[c] & Forbidden) != 0) {
    out.append(ReplacementCharacter);
  } else {
    out.append(Replacement(rest[0]));
  }
  return 1;
}

} // namespace

namespace {

// The first byte in [i, end) that `mode` looks at, or `end`; with `Checked`, every byte from 0x80
// up as well. Values are mostly long clean runs, so sixteen bytes are tested at a time for the
// bytes the mode may look at; a hit is confirmed by the table (blanks the mode keeps are hits
// too).
template <TEscapeMode Mode, bool Checked>
std::size_t FindSpecial(std::string_view s, std::size_t i, std::size_t end) noexcept {
  constexpr auto mask = static_cast<unsigned char>(1 << Mode);
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  const std::size_t size = end;
  const auto looksAt = [&](std::size_t at) {
    return (EscapeTable.Kind[p[at]] & mask) != 0 || (Checked && p[at] >= 0x80);
  };
#if defined(__SSE2__)
  const __m128i controls = _mm_set1_epi8(0x1F);
  const auto hits = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, controls), v);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    if constexpr (Mode != emText)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    if constexpr (Mode == emHtml)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    else
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF))));
    if constexpr (Checked)
      hit = _mm_or_si128(hit, v); // the top bit of every byte from 0x80 up
    return hit;
  };
  const auto confirm = [&](std::size_t from, unsigned bits) {
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(bits));
      if (looksAt(at))
        return at;
    }
    return size;
  };
  // Two blocks a step: a clean run costs one test per 32 bytes.
  for (; i + 32 <= size; i += 32) {
    const __m128i low = hits(i), high = hits(i + 16);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0)
      continue;
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                      static_cast<unsigned>(_mm_movemask_epi8(high)) << 16;
    if (const std::size_t at = confirm(i, bits); at != size)
      return at;
  }
  for (; i + 16 <= size; i += 16)
    if (const std::size_t at = confirm(i, static_cast<unsigned>(_mm_movemask_epi8(hits(i))));
        at != size)
      return at;
#endif
  for (; i < size; ++i)
    if (looksAt(i))
      return i;
  return size;
}

// U+FFFE or U+FFFF, which every mode but a page's replaces.
bool IsNonCharacterAt(std::string_view rest) noexcept {
  return rest.size() >= 3 && rest[0] == '\xEF' && rest[1] == '\xBF' &&
         (rest[2] == '\xBE' || rest[2] == '\xBF');
}

// Clean text goes out a block at a time, copied while the block just scanned is still cached.
constexpr std::size_t EscapeBlockBytes = 16 * 1024;

template <TEscapeMode Mode, bool Checked>
bool AppendEscapedIn(std::string &out, std::string_view s) {
  const std::size_t mark = out.size();
  std::size_t run = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = std::min(s.size(), from + EscapeBlockBytes);
    const std::size_t at = FindSpecial<Mode, Checked>(s, from, end);
    if (at == end) {
      out.append(s.data() + run, at - run);
      if (at == s.size())
        return true;
      run = from = at;
      continue;
    }
    if constexpr (Checked) {
      const auto c = static_cast<unsigned char>(s[at]);
      if (c == 0) {
        out.resize(mark);
        return false;
      }
      if (c >= 0x80) {
        const std::size_t length = Utf8SequenceLength(s.substr(at));
        if (length == 0) {
          out.resize(mark);
          return false;
        }
        // A well-formed character stays in the run unless the mode replaces it.
        if (Mode == emHtml || !IsNonCharacterAt(s.substr(at))) {
          from = at + length;
          continue;
        }
      }
    }
    out.append(s.data() + run, at - run);
    run = from = at + AppendSpecial(out, s.substr(at));
  }
}

} // namespace

void AppendXmlEscaped(std::string &out, std::string_view s, TEscapeMode mode) {
  switch (mode) {
  case emText:
    AppendEscapedIn<emText, false>(out, s);
    return;
  case emAttribute:
    AppendEscapedIn<emAttribute, false>(out, s);
    return;
  case emHtml:
    // Pages quote request text (a path, a query) in whatever bytes it came.
    if (!IsWellFormedUtf8(s))
      AppendEscapedIn<emHtml, false>(out, WellFormedUtf8(s));
    else
      AppendEscapedIn<emHtml, false>(out, s);
    return;
  }
}

bool AppendXmlEscapedUtf8(std::string &out, std::string_view s, TEscapeMode mode) {
  switch (mode) {
  case emText:
    return AppendEscapedIn<emText, true>(out, s);
  case emAttribute:
    return AppendEscapedIn<emAttribute, true>(out, s);
  case emHtml:
    return AppendEscapedIn<emHtml, true>(out, s);
  }
  return false;
}

std::string XmlEscaped(std::string_view text, TEscapeMode mode) {
  std::string out;
  out.reserve(text.size());
  AppendXmlEscaped(out, text, mode);
  return out;
}

namespace {

// The same for a NUL-terminated pugixml string.
void AppendEscaped(std::string &out, const char *s, TEscapeMode mode) {
  AppendXmlEscaped(out, std::string_view(s), mode);
}

void AppendStartTag(std::string &out, pugi::xml_node node) {
  out += '<';
  out += node.name();
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscaped(out, a.value(), emAttribute);
    out += '"';
  }
}

// The text a loaded element holds itself, written before its children.
void AppendOwnText(std::string &out, pugi::xml_node element) {
  if (*element.value() != '\0')
    AppendEscaped(out, element.value(), emText);
}

// Writes one node that has no child nodes to write in turn.
void AppendLeaf(std::string &out, pugi::xml_node node) {
  switch (node.type()) {
  case pugi::node_pcdata:
    AppendEscaped(out, node.value(), emText);
    break;
  case pugi::node_cdata:
    out += "<![CDATA[";
    out += node.value();
    out += "]]>";
    break;
  case pugi::node_comment:
    out += "<!--";
    out += node.value();
    out += "-->";
    break;
  case pugi::node_pi:
    out += "<?";
    out += node.name();
    if (*node.value()) {
      out += ' ';
      out += node.value();
    }
    out += "?>";
    break;
  case pugi::node_element:
    AppendStartTag(out, node);
    if (*node.value() == '\0') {
      out += "/>";
      break;
    }
    out += '>';
    AppendOwnText(out, node);
    out += "</";
    out += node.name();
    out += '>';
    break;
  case pugi::node_null:
  case pugi::node_document:
  case pugi::node_declaration:
  case pugi::node_doctype:
    break; // never written: the declaration is our own, a DOCTYPE cannot be loaded
  }
}

bool HoldsText(pugi::xml_node element) noexcept {
  if (*element.value() != '\0')
    return true;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      return true;
  return false;
}

void AppendIndent(std::string &out, int depth) {
  out += "\r\n";
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A node and its subtree, compact or indented: then every node starts a line of its own, two
// blanks deeper than its parent, but an element that holds text stays on one line. Iterative,
// so a deeply nested document cannot exhaust the stack.
void AppendTree(std::string &out, pugi::xml_node top, bool indented) {
  if (top.type() == pugi::node_document) {
    for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling())
      AppendTree(out, child, indented);
    return;
  }
  pugi::xml_node node = top;
  int depth = 0;
  for (;;) {
    if (indented)
      AppendIndent(out, depth);
    const bool opens = node.type() == pugi::node_element && FirstShownChild(node);
    if (opens && !(indented && HoldsText(node))) {
      AppendStartTag(out, node);
      out += '>';
      AppendOwnText(out, node);
      node = FirstShownChild(node);
      ++depth;
      continue;
    }
    if (opens)
      AppendTree(out, node, false);
    else
      AppendLeaf(out, node);
    // Close every element whose last child is done.
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (indented)
        AppendIndent(out, depth);
      out += "</";
      out += node.name();
      out += '>';
    }
    if (node == top)
      return;
    node = node.next_sibling();
  }
}

void AppendDeclaration(std::string &out, std::string_view encoding) {
  out += "<?xml version=\"1.0\"";
  if (!encoding.empty()) {
    out += " encoding=\"";
    AppendXmlEscaped(out, encoding, emAttribute);
    out += '"';
  }
  out += "?>";
}

// ---- what the parser lets through ----------------------------------------------------------

// The parser accepts characters XML 1.0 forbids and leaves references to entities it does not
// know as text; a document is refused for either, so that nothing read can make what we write
// ill-formed. Values are checked as UTF-8, whatever encoding the document came in.

[[noreturn]] void RefuseCharacter(std::uint32_t code) {
  char hex[12];
  char *end = std::to_chars(hex, hex + sizeof hex, code, 16).ptr;
  std::string digits(hex, end);
  for (char &c : digits)
    c = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
  if (digits.size() < 4)
    digits.insert(0, 4 - digits.size(), '0');
  throw EXmlParseError(Format(MsgBadChar, digits));
}

bool IsXmlChar(std::uint32_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Raises for a control character, a surrogate, U+FFFE or U+FFFF in UTF-8 text.
void CheckChars(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r')
        RefuseCharacter(c);
    } else if (c == 0xED && (static_cast<unsigned char>(p[1]) & 0xE0) == 0xA0) {
      RefuseCharacter(0xD800 | ((static_cast<unsigned>(p[1]) & 0x1F) << 6) |
                      (static_cast<unsigned>(p[2]) & 0x3F));
    } else if (c == 0xEF && static_cast<unsigned char>(p[1]) == 0xBF &&
               (static_cast<unsigned char>(p[2]) & 0xFE) == 0xBE) {
      RefuseCharacter(0xFFFE | (static_cast<unsigned char>(p[2]) & 1));
    }
  }
}

// The code of a character reference's name ("#65", "#x41"), or none when it is no number.
std::optional<std::uint32_t> CharReferenceCode(std::string_view name) {
  const bool hex = name.size() > 1 && name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t code = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return code;
}

// Expands the predefined entities and character references of a text or attribute value read
// without expansion; none when it holds no reference.
std::optional<std::string> ExpandReferences(const char *value) {
  const char *amp = std::strchr(value, '&');
  if (amp == nullptr)
    return std::nullopt;
  std::string out(value, amp);
  for (const char *p = amp; *p != '\0';) {
    if (*p != '&') {
      out += *p++;
      continue;
    }
    const char *semi = std::strchr(p, ';');
    const std::string_view ref(p, semi ? static_cast<std::size_t>(semi - p) + 1 : std::strlen(p));
    const std::string_view name = semi ? ref.substr(1, ref.size() - 2) : std::string_view();
    auto bad = [&](std::string_view message) {
      // Only the start of a long reference is shown.
      throw EXmlParseError(Format(message, ref.substr(0, std::min<std::size_t>(ref.size(), 40))));
    };
    if (semi == nullptr || name.empty())
      bad(MsgBadReference);
    if (name[0] == '#') {
      const std::optional<std::uint32_t> parsed = CharReferenceCode(name);
      if (!parsed)
        bad(MsgBadReference);
      std::uint32_t code = *parsed;
      // Axis 1.4 writes a character beyond U+FFFF as references to its two UTF-16 surrogates;
      // a high one followed at once by a low one stands for that character. Lone ones are
      // refused below.
      if (code >= 0xD800 && code <= 0xDBFF && semi[1] == '&' && semi[2] == '#') {
        if (const char *next = std::strchr(semi + 1, ';')) {
          const std::optional<std::uint32_t> low = CharReferenceCode(
              std::string_view(semi + 2, static_cast<std::size_t>(next - semi - 2)));
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            semi = next;
          }
        }
      }
      if (!IsXmlChar(code))
        RefuseCharacter(code);
      AppendUtf8(out, code);
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else {
      bad(MsgUndeclaredEntity);
    }
    p = semi + 1;
  }
  return out;
}

// Bytes that make CheckAndExpand act: a control character XML cannot hold (NUL too), the first
// byte of a surrogate or of U+FFFE/U+FFFF, and the start of a reference.
constexpr auto CheckTable = [] {
  struct {
    bool Bad[256] = {};
  } t;
  for (int c = 0; c < 0x20; ++c)
    t.Bad[c] = c != '\t' && c != '\n' && c != '\r';
  t.Bad[0xED] = t.Bad[0xEF] = t.Bad[static_cast<unsigned char>('&')] = true;
  return t;
}();

// True when 8-bit input may hold what CheckAndExpand refuses or expands. The tree holds only
// bytes of the input (or, from ISO-8859-1, sequences that start with C2 or C3), so input without
// any such byte needs no walk of the tree. Sixteen or eight bytes at a time: a block without a
// byte below 0x20, above 0x7F or equal to '&' is skipped whole. When it answers false, `ascii`
// tells whether every byte was below 0x80.
bool MayNeedCheck(std::string_view bytes, bool &ascii) noexcept {
  constexpr std::uint64_t Ones = 0x0101010101010101;
  constexpr std::uint64_t High = Ones * 0x80;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  unsigned char seen = 0; // the bytes' top bits, or-ed
  const auto bad = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      seen |= p[k];
      if (CheckTable.Bad[p[k]])
        return true;
    }
    return false;
  };
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i ampersand = _mm_set1_epi8('&');
  const auto flagged = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
    return _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, ampersand));
  };
  // Two blocks a step: clean input, the usual case, then costs one test per 32 bytes.
  for (; i + 32 <= size; i += 32)
    if (_mm_movemask_epi8(_mm_or_si128(flagged(i), flagged(i + 16))) != 0 && bad(i, i + 32))
      return true;
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    // Compared as signed bytes, those from 0x80 up are below 0x20 as well.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, ampersand))) !=
            0 &&
        bad(i, i + 16))
      return true;
  }
#endif
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t amp = w ^ (Ones * '&');
    if (((((w - Ones * 0x20) & ~w) | w | ((amp - Ones) & ~amp)) & High) != 0 && bad(i, i + 8))
      return true;
  }
  if (bad(i, size))
    return true;
  ascii = seen < 0x80;
  return false;
}

// Expands the references of every text and attribute value and checks every name and value.
// Iterative, so a deeply nested document cannot exhaust the stack.
void CheckAndExpand(pugi::xml_node top) {
  pugi::xml_node node = top.first_child();
  while (node) {
    CheckChars(node.name());
    // An element's value is the text it holds itself.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_element) {
      if (std::optional<std::string> expanded = ExpandReferences(node.value()))
        node.text().set(expanded->c_str(), expanded->size());
    }
    CheckChars(node.value());
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      CheckChars(a.name());
      if (std::optional<std::string> expanded = ExpandReferences(a.value()))
        a.set_value(expanded->c_str(), expanded->size());
      CheckChars(a.value());
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling() && node != top)
      node = node.parent();
    if (!node || node == top)
      break;
    node = node.next_sibling();
  }
}

} // namespace

std::string_view LocalNameOf(std::string_view qualifiedName) noexcept {
  const std::size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

std::string_view PrefixOf(std::string_view qualifiedName) noexcept {
  const std::size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualifiedName.substr(0, colon);
}

// ---- TXmlAttr ---------------------------------------------------------------------------------

std::string_view TXmlAttr::Name() const noexcept { return View(FAttr.name()); }

std::string_view TXmlAttr::Value() const noexcept { return View(FAttr.value()); }

void TXmlAttr::SetValue(std::string_view value) { FAttr.set_value(value.data(), value.size()); }

std::string_view TXmlAttr::DeclaredPrefix() const noexcept {
  std::string_view prefix;
  return IsNamespaceDecl(FAttr.name(), prefix) ? prefix : std::string_view();
}

// ---- TXmlNode ---------------------------------------------------------------------------------

const TXmlKeptScope *TXmlNode::Kept() const noexcept {
  return FDoc != nullptr ? FDoc->KeptScope() : nullptr;
}

TXmlNodeType TXmlNode::NodeType() const noexcept {
  if (FText)
    return ntText;
  switch (FNode.type()) {
  case pugi::node_null:
    return ntNone;
  case pugi::node_document:
    return ntDocument;
  case pugi::node_element:
    return ntElement;
  case pugi::node_pcdata:
    return ntText;
  case pugi::node_cdata:
    return ntCData;
  case pugi::node_comment:
    return ntComment;
  case pugi::node_pi:
    return ntProcessingInstruction;
  case pugi::node_declaration:
    return ntDeclaration;
  case pugi::node_doctype:
    return ntDocType;
  }
  return ntNone;
}

std::string_view TXmlNode::NodeName() const noexcept {
  return IsElement() ? View(FNode.name()) : std::string_view();
}

std::string_view TXmlNode::NamespaceURI() const noexcept {
  return IsElement() ? LookupUri(FNode, Prefix(), Kept()) : std::string_view();
}

std::string_view TXmlNode::LookupNamespaceURI(std::string_view prefix) const noexcept {
  return LookupUri(Own(), prefix, Kept());
}

TXmlAttr TXmlNode::FindNamespaceDecl(std::string_view uri) const noexcept {
  return TXmlAttr(FindDecl(Own(), uri, true, Kept()));
}

std::string_view TXmlNode::Value() const noexcept {
  // An element's own value is the text it holds, which is shown as its child instead.
  return IsElement() ? std::string_view() : View(FNode.value());
}

TXmlNode TXmlNode::Parent() const noexcept { return FText ? Wrap(FNode) : Wrap(FNode.parent()); }

TXmlNode TXmlNode::FirstChild() const noexcept {
  return HoldsOwnText() ? OwnText() : Wrap(Own().first_child());
}

TXmlNode TXmlNode::NextSibling() const noexcept {
  return Wrap(FText ? FirstShownChild(FNode) : FNode.next_sibling());
}

TXmlNode TXmlNode::FirstElementChild() const noexcept {
  pugi::xml_node child = Own().first_child();
  while (child && child.type() != pugi::node_element)
    child = child.next_sibling();
  return Wrap(child);
}

TXmlNode TXmlNode::NextElementSibling() const noexcept {
  pugi::xml_node next = FText ? FirstShownChild(FNode) : FNode.next_sibling();
  while (next && next.type() != pugi::node_element)
    next = next.next_sibling();
  return Wrap(next);
}

std::size_t TXmlNode::ChildCount() const noexcept {
  std::size_t count = HoldsOwnText() ? 1 : 0;
  for (pugi::xml_node child = FirstShownChild(Own()); child; child = child.next_sibling())
    ++count;
  return count;
}

TXmlNode TXmlNode::ChildAt(std::size_t index) const noexcept {
  if (HoldsOwnText()) {
    if (index == 0)
      return OwnText();
    --index;
  }
  pugi::xml_node child = FirstShownChild(Own());
  for (; child && index > 0; --index)
    child = child.next_sibling();
  return Wrap(child);
}

int TXmlNode::IndexOfChild(TXmlNode child) const noexcept {
  const bool ownText = HoldsOwnText();
  if (child.FText)
    return ownText && child.FNode == FNode ? 0 : -1;
  int index = ownText ? 1 : 0;
  for (pugi::xml_node c = FirstShownChild(Own()); c; c = c.next_sibling(), ++index)
    if (c == child.FNode)
      return index;
  return -1;
}

void TXmlNode::RemoveChild(TXmlNode child) {
  if (child.FText) {
    if (child.FNode == FNode && !FText) {
      DropHiddenBlanks(FNode);
      FNode.text().set("");
    }
    return;
  }
  if (FDoc != nullptr)
    FDoc->ForgetScopeAt(child.FNode);
  Own().remove_child(child.FNode);
}

TXmlAttr TXmlNode::Attribute(std::string_view qualifiedName) const noexcept {
  for (pugi::xml_attribute a = Own().first_attribute(); a; a = a.next_attribute())
    if (NameEquals(a.name(), qualifiedName))
      return TXmlAttr(a);
  return {};
}

TXmlAttr TXmlNode::AttributeNS(std::string_view uri, std::string_view localName) const noexcept {
  // Declarations are in the xmlns namespace; for any other they are passed without a look.
  const bool declarationsOut = uri != XmlnsNamespace;
  for (pugi::xml_attribute a = Own().first_attribute(); a; a = a.next_attribute()) {
    const char *name = a.name();
    if (declarationsOut && IsXmlns(name) && (name[5] == '\0' || name[5] == ':'))
      continue;
    const char *colon = std::strchr(name, ':');
    const char *local = colon ? colon + 1 : name;
    if (!NameEquals(local, localName))
      continue;
    const std::string_view prefix =
        colon ? std::string_view(name, static_cast<std::size_t>(colon - name)) : std::string_view();
    if (AttrNamespace(FNode, prefix, localName, Kept()) == uri)
      return TXmlAttr(a);
  }
  return {};
}

std::string_view TXmlNode::Text() const {
  if (!IsElement())
    return Value();
  const pugi::xml_node child = FirstShownChild(FNode);
  if (HoldsOwnText()) {
    if (!child)
      return View(FNode.value());
    throw EXmlNodeError(std::string(MsgNotSingleText));
  }
  if (!child)
    return {};
  if (!child.next_sibling() &&
      (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata))
    return View(child.value());
  throw EXmlNodeError(std::string(MsgNotSingleText));
}

std::string TXmlNode::Xml() const {
  std::string out;
  AppendXml(out);
  return out;
}

void TXmlNode::AppendXml(std::string &out) const {
  if (FText)
    AppendEscaped(out, FNode.value(), emText);
  else if (FNode)
    AppendTree(out, FNode, false);
}

TXmlNode TXmlNode::AddChild(std::string_view tagName) {
  DropHiddenBlanks(Own());
  pugi::xml_node child;
  if (PrefixOf(tagName).empty())
    child = Own().append_child(TCName(Prefix(), tagName).c_str());
  else
    child = Own().append_child(TCName(tagName).c_str());
  return Wrap(child);
}

TXmlNode TXmlNode::AddChild(std::string_view name, std::string_view uri, bool generatePrefix) {
  if (FText)
    return {};
  DropHiddenBlanks(FNode);
  const std::string_view local = LocalNameOf(name);
  if (uri.empty()) {
    TXmlNode child = Wrap(FNode.append_child(TCName(name).c_str()));
    if (PrefixOf(name).empty() && !LookupUri(FNode, {}, Kept()).empty())
      child.DeclareNamespace({}, {}); // step out of the default namespace in scope
    return child;
  }
  if (const pugi::xml_attribute decl = FindDecl(FNode, uri, true, Kept())) {
    std::string_view prefix;
    IsNamespaceDecl(decl.name(), prefix);
    return Wrap(FNode.append_child(TCName(prefix, local).c_str()));
  }
  std::string generated;
  std::string_view prefix = PrefixOf(name);
  if (prefix.empty() && generatePrefix) {
    generated = FDoc->GeneratePrefix(*this);
    prefix = generated;
  }
  TXmlNode child = Wrap(FNode.append_child(TCName(prefix, local).c_str()));
  child.DeclareNamespace(prefix, uri);
  return child;
}

void TXmlNode::DeclareNamespace(std::string_view prefix, std::string_view uri) {
  if (FDoc != nullptr)
    FDoc->ForgetScopeAt(FNode);
  pugi::xml_attribute a = Own().append_attribute(
      TCName(prefix.empty() ? "" : "xmlns", prefix.empty() ? "xmlns" : prefix).c_str());
  a.set_value(uri.data(), uri.size());
}

void TXmlNode::SetAttribute(std::string_view qualifiedName, std::string_view value) {
  TXmlAttr attr = Attribute(qualifiedName);
  if (!attr) {
    const bool declares =
        qualifiedName.starts_with(XmlnsPrefix) &&
        (qualifiedName.size() == XmlnsPrefix.size() || qualifiedName[XmlnsPrefix.size()] == ':');
    if (declares && FDoc != nullptr)
      FDoc->ForgetScopeAt(FNode);
    attr = TXmlAttr(Own().append_attribute(TCName(qualifiedName).c_str()));
  }
  attr.SetValue(value);
}

void TXmlNode::SetAttributeNS(std::string_view name, std::string_view uri, std::string_view value) {
  if (FText)
    return;
  if (uri.empty() || uri == XmlnsNamespace) {
    SetAttribute(name, value);
    return;
  }
  const std::string_view local = LocalNameOf(name);
  if (const pugi::xml_attribute decl = FindDecl(FNode, uri, false, Kept())) {
    std::string_view prefix;
    IsNamespaceDecl(decl.name(), prefix);
    SetAttribute(TCName(prefix, local).c_str(), value);
    return;
  }
  // Attributes cannot use a default namespace, so they always need a prefix.
  std::string prefix(PrefixOf(name));
  if (prefix.empty())
    prefix = FDoc->GeneratePrefix(*this);
  DeclareNamespace(prefix, uri);
  SetAttribute(TCName(prefix, local).c_str(), value);
}

void TXmlNode::SetText(std::string_view text) {
  if (FText)
    return;
  if (HoldsOwnText())
    FNode.text().set("");
  // Replacing the children of an ancestor of the kept element removes it.
  if (FDoc != nullptr && FNode.first_child())
    if (const TXmlKeptScope *kept = FDoc->KeptScope(); kept != nullptr && kept->Node != FNode)
      FDoc->ForgetScopeAt(FNode);
  while (pugi::xml_node child = FNode.first_child())
    FNode.remove_child(child);
  FNode.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

void TXmlNode::AppendChild(TXmlNode node) {
  DropHiddenBlanks(Own());
  if (node.FText) {
    // A held text moves as a text node of its own.
    DropHiddenBlanks(node.FNode);
    pugi::xml_node text = Own().append_child(pugi::node_pcdata);
    if (!text || !text.set_value(node.FNode.value()))
      throw Exception(std::string(MsgBadMove));
    node.FNode.text().set("");
    return;
  }
  if (FDoc != nullptr)
    FDoc->ForgetScopeAt(node.FNode);
  if (!Own().append_move(node.FNode))
    throw Exception(std::string(MsgBadMove));
}

// ---- TXmlDocument -----------------------------------------------------------------------------

TXmlDocument::TXmlDocument() = default;

TXmlDocument::~TXmlDocument() = default;

void TXmlDocument::KeepScope(TXmlNode node) {
  auto kept = std::make_unique<TXmlKeptScope>();
  kept->Node = node.Pugi();
  for (pugi::xml_node n = kept->Node; n && n.type() == pugi::node_element; n = n.parent()) {
    kept->Chain.push_back(n);
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      std::string_view prefix;
      if (!IsNamespaceDecl(a.name(), prefix))
        continue;
      const bool hidden =
          std::any_of(kept->Decls.begin(), kept->Decls.end(),
                      [&](const TXmlKeptScope::TDecl &nearer) { return nearer.Prefix == prefix; });
      if (!hidden)
        kept->Decls.push_back({std::string(prefix), a});
    }
  }
  FKeptScope = std::move(kept);
}

void TXmlDocument::ForgetScopeAt(pugi::xml_node node) noexcept {
  if (FKeptScope && FKeptScope->Holds(node))
    FKeptScope.reset();
}

void TXmlDocument::Load(std::string_view bytes) {
  // load_buffer empties the tree itself; emptying an empty one first would cost a page.
  if (FDoc.first_child())
    FDoc.reset();
  FOwnedBytes = std::string();
  Parse(bytes, false);
}

void TXmlDocument::LoadInPlace(std::string &&bytes) {
  // The old tree may point into the old bytes: it goes first.
  if (FDoc.first_child())
    FDoc.reset();
  FOwnedBytes = std::move(bytes);
  Parse(FOwnedBytes, true);
}

void TXmlDocument::Parse(std::string_view bytes, bool inPlace) {
  FKeptScope.reset();
  FPrefixCounter = 0;
  const pugi::xml_encoding encoding = DetectEncoding(bytes);
  // Whitespace-only text is kept where it is an element's whole content (a value of blanks),
  // dropped between elements. Without parse_doctype pugixml would skip a DOCTYPE silently; with
  // it we see it and refuse it. pugixml never expands entities beyond the predefined ones.
  // References are expanded after parsing, by CheckAndExpand, which refuses those the parser
  // would keep as text and the characters it would let through.
  constexpr unsigned options = (pugi::parse_default & ~pugi::parse_escapes) |
                               pugi::parse_ws_pcdata_single | pugi::parse_doctype |
                               pugi::parse_embed_pcdata;
  // UTF-16 input is always checked after parsing; 8-bit input only when it holds a byte that
  // may need it (a NUL among them).
  bool ascii = false;
  const bool check = encoding == pugi::encoding_auto || MayNeedCheck(bytes, ascii);
  FAscii = false;
  // A NUL would end every string the parser stores at that point; in 8-bit input it can only be
  // the character U+0000.
  if (check && encoding != pugi::encoding_auto &&
      std::memchr(bytes.data(), 0, bytes.size()) != nullptr)
    RefuseCharacter(0);
  // In place, pugixml ends its names and values inside the bytes (UTF-8 only; other encodings
  // are converted into a buffer of its own either way).
  const pugi::xml_parse_result result =
      inPlace ? FDoc.load_buffer_inplace(FOwnedBytes.data(), FOwnedBytes.size(), options, encoding)
              : FDoc.load_buffer(bytes.data(), bytes.size(), options, encoding);
  if (result.status == pugi::status_no_document_element) {
    Clear();
    return;
  }
  if (!result) {
    Clear();
    throw EXmlParseError(
        Format(MsgNotWellFormed, result.description(), static_cast<int>(result.offset)));
  }
  int elements = 0;
  for (pugi::xml_node child = FDoc.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_doctype) {
      Clear();
      throw EXmlParseError(std::string(MsgDocType));
    }
    if (child.type() == pugi::node_element && ++elements > 1) {
      Clear();
      throw EXmlParseError(std::string(MsgManyRoots));
    }
  }
  if (check) {
    try {
      CheckAndExpand(FDoc);
    } catch (...) {
      Clear();
      throw;
    }
  }
  FAscii = !check && ascii;
}

bool TXmlDocument::CanTakeInPlace(std::string_view text) const noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(text.data());
  const auto start = reinterpret_cast<std::uintptr_t>(FOwnedBytes.data());
  return !FOwnedBytes.empty() && at >= start && at - start <= FOwnedBytes.size() &&
         text.size() <= FOwnedBytes.size() - (at - start) && text.size() >= FOwnedBytes.size() / 2;
}

std::string TXmlDocument::TakeInPlace(std::string_view text) {
  const auto offset = static_cast<std::size_t>(text.data() - FOwnedBytes.data());
  const std::size_t size = text.size();
  FDoc.reset();
  std::string bytes = std::move(FOwnedBytes);
  Clear();
  // One move within bytes the parser has just read, not a copy into a new block.
  std::memmove(bytes.data(), bytes.data() + offset, size);
  bytes.resize(size);
  return bytes;
}

void TXmlDocument::Clear() {
  FAscii = false;
  FKeptScope.reset();
  FDoc.reset();
  FOwnedBytes = std::string();
  FPrefixCounter = 0;
}

TXmlNode TXmlDocument::CreateDocumentElement(std::string_view qualifiedName) {
  FKeptScope.reset();
  while (pugi::xml_node old = FDoc.document_element())
    FDoc.remove_child(old);
  return TXmlNode(FDoc.append_child(TCName(qualifiedName).c_str()), this);
}

std::string TXmlDocument::GeneratePrefix(TXmlNode scope) {
  for (;;) {
    std::string candidate = FPrefixBase + std::to_string(++FPrefixCounter);
    if (scope.LookupNamespaceURI(candidate).empty())
      return candidate;
  }
}

std::string TXmlDocument::SaveXml() const {
  std::string out;
  SaveXml(out);
  return out;
}

void TXmlDocument::SaveXml(std::string &out) const {
  out.reserve(out.size() + 1024); // a typical envelope, without growing step by step
  AppendDeclaration(out, FEncoding);
  AppendTree(out, FDoc, false);
}

std::string TXmlDocument::SaveIndented() const {
  std::string out;
  AppendDeclaration(out, FEncoding);
  AppendTree(out, FDoc, true);
  out += "\r\n";
  return out;
}

} // namespace skiff
