// The XML check: whether a file is a well-formed XML document.
#pragma once

#include <string>
#include <string_view>

namespace velarix {

class ContentReader;

// Why a file failed the XML check, for the user: where the parser met the first error, and what
// it said (libxml2's own words), or what kept the file from being judged.
struct XmlProblem {
  int line = 0;  // 0 when the failure has no place in the document (an empty file)
  int column = 0;
  std::string message;
  // "linha 3, coluna 7: <message>", or the message alone without a place.
  std::string Text() const;
};

// What a check learned of a document besides its verdict, from the same parse.
struct XmlFacts {
  XmlProblem problem;  // when it failed
  // The document's 44-digit access key: the digits of the Id attribute of its first inf*
  // element that holds one (infNFe, infCte, infMDFe: letters then 44 digits), or else the text
  // of its first chNFe, chCTe or chMDFe element (an event's); empty when it has neither. Not read
  // from a document that declares a DTD.
  std::string access_key;
};

// The first run of exactly 44 digits in a file name, the form in which the issuing programs
// name fiscal documents; empty when there is none.
std::string AccessKeyInName(std::string_view name);

// True exactly when the file at path loads as a well-formed XML document (valid against its own
// internal DTD when it has one) and the parser reports no error. False for every file that does
// not load, including one that cannot be opened. Throws Error only when the check itself cannot
// be performed. Never reads the network or any file other than path.
bool ValidaXML(const std::string& path);

// The check of ValidaXML over the bytes reader hands out; opens reader itself, and opens it once
// more to read from the start when the document turns out to declare an internal DTD. Reads no
// further once the document has failed. False when the file cannot be opened or read whole.
// *facts, when given, receives what the parse learned.
bool CheckXmlDocument(ContentReader& reader, XmlFacts* facts = nullptr);

}  // namespace velarix
