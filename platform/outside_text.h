#pragma once
// Text that comes from outside the program (a peer's or a node's name, a field of a record, a
// file's name, a title) made safe for where it is shown. The one rule for every such text:
// - bytes that are no UTF-8 (a stray byte, a cut or overlong sequence, a surrogate, beyond
//   U+10FFFF) are no character at all;
// - in XML (the SVG drawings) only the characters XML 1.0 allows stay: tab, line feed, carriage
//   return, U+0020-U+D7FF, U+E000-U+FFFD and U+10000-U+10FFFF; anything else would make the
//   drawing no well-formed XML, which a real parser refuses whole;
// - on a terminal no control character stays: C0, DEL and C1 (U+0080-U+009F) start escape
//   sequences, and the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
//   U+2066-U+2069) make a line read other than it is.
// Whatever does not stay is replaced, one replacement for each character or each byte that is no
// UTF-8, so that the reader sees that something was there: U+FFFD in XML, and "?" on a terminal,
// where a console's code page may lack U+FFFD. Every other character passes unchanged.
#include <string>
#include <string_view>

// The text with only characters XML 1.0 allows. Not escaped: the caller still writes & < > " '
// as entities.
std::string XmlAllowedText(std::string_view utf8);

// The text with no control characters, fit to print on a terminal.
std::string TerminalText(std::string_view utf8);
