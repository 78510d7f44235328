/*
 * Checks the XML check against a table of documents, each written to one temporary file and judged
 * twice: by path, and through a FileReading whose single read serves both the check and the
 * fingerprint. Both verdicts must match the table, a passing read must fingerprint the same bytes
 * as the path while a failing one gives an empty fingerprint, and neither check may print to
 * stderr. Further tests check the problem text and access key a read reports, the 44-digit run in
 * file names, that the entity bomb fails within two seconds, and that unreadable paths fail
 * without leaking descriptors.
 */
#include "run/XmlCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "run/FileReading.h"
#include "run/Fingerprint.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

// UTF-16 little-endian: the byte order mark FF FE, then each character as its byte followed by a
// zero byte, so "<a/>" becomes 10 bytes. Meant for ASCII; a byte above 0x7F would turn into the
// code unit of the same value.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Concatenates times copies of piece, reserving the total first; times of 0 gives an empty string,
// and Repeat("<e>", 2) is "<e><e>".
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A document of exactly size bytes, ended by end_tag.
std::string Sized(size_t size, const std::string& end_tag) {
  // Sized(65536, "</a>") is "<a>", then 65529 x's, then "</a>"; with "</b>" instead, the
  // document's only error sits in its last bytes.
  std::string doc = "<a>";
  // size must be at least 3 plus the end tag's length, since this subtraction is unsigned.
  doc += std::string(size - doc.size() - end_tag.size(), 'x');
  return doc + end_tag;
}

// Elements nested depth deep around inner.
std::string Nested(int depth, const std::string& inner = "") {
  // Nested(3) is "<e><e><e></e></e></e>"; the outermost e is the root, so Nested(257) puts 256
  // elements below it, the most the limit allows, and Nested(258) one too many.
  return Repeat("<e>", depth) + inner + Repeat("</e>", depth);
}

// Enough content to push what follows past the first block of 64 KiB.
const std::string kPastTheFirstBlock = Repeat("<b>texto</b>\n", 8000);

// A whole signed fiscal document with CR LF line ends, UTF-8 accents and an escaped ampersand; its
// infNFe Id is "NFe" followed by the 44-digit key the second test expects, and the signature's
// Reference points back at that Id.
const char kNfe[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
    "<NFe><infNFe Id=\"NFe35170358716523000119550010000000011000000017\" versao=\"4.00\">"
    "<ide><cUF>35</cUF><natOp>VENDA DE MERCADORIA</natOp></ide>"
    "<emit><xNome>Ind\xc3\xbastria &amp; Com\xc3\xa9rcio Ltda</xNome></emit></infNFe>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<Reference URI=\"#NFe35170358716523000119550010000000011000000017\">"
    "<DigestValue>xFNl0B9vh6kgjVGJ2bB9uKjJXvs=</DigestValue></Reference></SignedInfo>"
    "<SignatureValue>aGVsbG8=</SignatureValue></Signature></NFe>"
    "<protNFe versao=\"4.00\"><infProt><cStat>100</cStat></infProt></protNFe></nfeProc>\r\n";

// Nine levels of entities, each ten references to the level below, so lol9 stands for 10^9 copies
// of "lol", 3,000,000,000 bytes, and the root asks for eight of them; the document must fail
// instead of being expanded.
const char kLaughs[] =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ELEMENT lolz (#PCDATA)>"
    "<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
    "]><lolz>&lol9;&lol9;&lol9;&lol9;&lol9;&lol9;&lol9;&lol9;</lolz>";

// One document of the table and the verdict that both ways of reading it must give.
struct Case {
  const char* name;
  std::string bytes;
  bool passes;
};

std::vector<Case> Cases() {
  // An internal DTD requiring a root a of one or more empty b elements, shared by the internal dtd
  // cases so that they differ only in what follows it.
  const std::string dtd_ab = "<!DOCTYPE a [<!ELEMENT a (b+)><!ELEMENT b EMPTY>]>";
  // In order: documents that pass, malformed ones, internal DTD validation, the parser's limits on
  // each side of the line, and sizes around the 64 KiB block.
  return {
      {"bare element", "<a/>", true},
      {"declaration", "<?xml version=\"1.0\"?>\n<a>texto</a>\n", true},
      {"utf-8 text", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Jo\xc3\xa3o</a>", true},
      {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Jo\xe3o</a>", true},
      {"utf-16 with bom", Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>"), true},
      {"utf-8 with bom", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
      {"cr lf", "<?xml version=\"1.0\"?>\r\n<a>\r\n  <b/>\r\n</a>\r\n", true},
      {"fiscal document", kNfe, true},
      {"comments and instructions", "<!-- c --><?pi x?><a><![CDATA[<&>]]><!-- d --></a><!-- e -->",
       true},
      {"character references", "<a>&#233;&#xE9;&lt;&amp;&quot;</a>", true},
      {"many blocks", "<a>" + Repeat("<item n=\"1\">valor &amp; texto</item>\n", 10000) + "</a>",
       true},
      // libxml2 only warns about a namespace name that is not a strict absolute URI.
      {"namespace name with an accent", "<a xmlns=\"http://exemplo.com.br/a\xc3\xa7\xc3\xa3o\"/>",
       true},
      {"namespace name with a blank", "<p:a xmlns:p=\"urn:x y\"><p:b/></p:a>", true},
      {"relative namespace name", "<a xmlns=\"nfe\"><b xmlns=\"../x\"/></a>", true},
      {"namespace name with an accent, beside a DTD",
       "<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a xmlns CDATA #IMPLIED>]>"
       "<a xmlns=\"http://exemplo.com.br/a\xc3\xa7\xc3\xa3o\"/>",
       true},
      {"namespace name with an accent, past the first block",
       "<a>" + Repeat("<b>texto</b>\n", 8000) + "<c xmlns=\"urn:x y\"/></a>", true},

      {"empty", "", false},
      {"whitespace only", " \r\n", false},
      {"cut short", "<?xml version=\"1.0\"?><a><b></b>", false},
      {"cut short after many blocks", "<a>" + Repeat("<item>x</item>", 20000), false},
      {"plain text", "Nota fiscal 123, valor R$ 10,00\n", false},
      {"two roots", "<a/><b/>", false},
      {"text after the root", "<a/>fim", false},
      {"mismatched tags", "<a><b></a></b>", false},
      {"undefined entity", "<a>&nbsp;</a>", false},
      {"undeclared prefix", "<nfe:a/>", false},
      {"prefix bound to nothing", "<p:a xmlns:p=\"\"/>", false},
      {"prefix xml rebound", "<a xmlns:xml=\"urn:x\"/>", false},
      {"one attribute twice through two prefixes",
       "<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:n=\"1\" q:n=\"2\"/>", false},
      {"undeclared prefix past the first block",
       "<a>" + Repeat("<b>texto</b>\n", 8000) + "<p:c/></a>", false},
      {"undeclared prefix beside a DTD", "<!DOCTYPE a [<!ELEMENT a ANY>]><a><p:c/></a>", false},
      {"utf-8 declared, latin-1 bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Jo\xe3o</a>",
       false},
      {"nul byte", std::string("<a>\0</a>", 8), false},
      {"second declaration", "<a/><?xml version=\"1.0\"?>", false},

      {"internal dtd, valid", dtd_ab + "<a><b/><b/></a>", true},
      {"internal dtd, missing child", dtd_ab + "<a/>", false},
      {"internal dtd, undeclared child", dtd_ab + "<a><b/><c/></a>", false},
      {"internal dtd with an entity",
       "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ENTITY e \"Com\xc3\xa9rcio\">]><a>&e;</a>", true},
      {"internal dtd, attribute list first, valid",
       "<!DOCTYPE a [<!ATTLIST a t (x|y) #REQUIRED><!ELEMENT a EMPTY>]><a t=\"x\"/>", true},
      {"internal dtd, attribute list first, invalid",
       "<!DOCTYPE a [<!ATTLIST a t (x|y) #REQUIRED><!ELEMENT a EMPTY>]><a t=\"z\"/>", false},
      {"internal dtd, not well-formed", dtd_ab + "<a><b/>", false},
      {"internal dtd, large valid",
       "<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b (#PCDATA)>]><a>" +
           Repeat("<b>conteudo</b>\n", 20000) + "</a>",
       true},
      {"doctype without declarations", "<!DOCTYPE a><a/>", true},
      {"entity expansion bomb", kLaughs, false},

      // libxml2's limits stand whichever way a document is read: at most 256 elements below the
      // root, names of at most 50,000 characters, at most 10,000,000 bytes in one text node.
      {"nested 257 deep", Nested(257), true},
      {"nested 258 deep", Nested(258), false},
      {"nested 257 deep past the first block", "<a>" + kPastTheFirstBlock + Nested(256) + "</a>",
       true},
      {"nested 258 deep past the first block", "<a>" + kPastTheFirstBlock + Nested(257) + "</a>",
       false},
      {"nested 258 deep beside a DTD", "<!DOCTYPE e [<!ELEMENT e ANY>]>" + Nested(258), false},
      {"name of 50,000 characters past the first block",
       "<a>" + kPastTheFirstBlock + "<" + std::string(50000, 'n') + "/></a>", true},
      {"name of 50,001 characters past the first block",
       "<a>" + kPastTheFirstBlock + "<" + std::string(50001, 'n') + "/></a>", false},
      {"text node of 10,000,000 bytes", "<a>" + std::string(10000000, 't') + "</a>", true},
      {"text node of 10,000,001 bytes", "<a>" + std::string(10000001, 't') + "</a>", false},
      {"two text nodes of 6,000,000 bytes",
       "<a>" + std::string(6000000, 't') + "<b/>" + std::string(6000000, 't') + "</a>", true},
      {"text node of 10,000,001 bytes beside a DTD",
       "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>" + std::string(10000001, 't') + "</a>", false},

      // A file is read in blocks of 64 KiB: one that fits is parsed whole, a larger one in pieces.
      {"one byte below a block", Sized(65535, "</a>"), true},
      {"exactly a block", Sized(65536, "</a>"), true},
      {"one byte above a block", Sized(65537, "</a>"), true},
      {"several blocks", Sized(300000, "</a>"), true},
      {"exactly a block, broken at its end", Sized(65536, "</b>"), false},
      {"several blocks, broken at the end", Sized(300000, "</b>"), false},
  };
}

// Labels a failed expectation with the case's name.
std::string Describe(const std::string& name) { return "case \"" + name + "\""; }

TEST(XmlCheckTest, AcceptsProperDocumentsAndRejectsEverythingElse) {
  TempDir dir;
  for (const Case& c : Cases()) {
    std::string path = dir / "doc.xml";
    testing::WriteFile(path, c.bytes);
    ::testing::internal::CaptureStderr();
    // Both checks run while stderr is captured, so any message libxml2 prints during either one
    // fails the case below.
    bool passes = ValidaXML(path);
    // The FileReading's one read feeds this check and the CalculaHash(file) call below.
    FileReading file(path);
    const bool passes_in_one_read = ValidaXML(file);
    std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(passes, c.passes) << Describe(c.name);
    // The one-read examination says the same and fingerprints the same bytes.
    EXPECT_EQ(passes_in_one_read, c.passes) << Describe(c.name);
    // A passing read must fingerprint exactly the bytes the path holds; a failing one must give an
    // empty fingerprint.
    EXPECT_EQ(CalculaHash(file), c.passes ? CalculaHash(path) : "") << Describe(c.name);
    EXPECT_EQ(printed, "") << Describe(c.name);
  }
}

// What the check learns besides its verdict, from the same parse: where and why a document fails
// (libxml2's first error, or what kept it from being judged), and a proper one's access key.
TEST(XmlCheckTest, SaysWhereADocumentFailsAndReadsItsAccessKey) {
  // The same key as in kNfe's Id; cte_key follows "CTe" in the CT-e case.
  const std::string key = "35170358716523000119550010000000011000000017";
  const std::string cte_key = "35200111222333000144570010000000011000000019";
  // problem is the expected XmlProblem::Text(), empty for a pass; key is the expected access_key,
  // empty when the document yields none.
  const struct {
    const char* name;
    std::string bytes;
    bool passes;
    const char* problem;  // XmlProblem::Text()
    std::string key;
  } cases[] = {
      {"an NF-e, its key in infNFe's Id", kNfe, true, "", key},
      {"a CT-e", "<cteProc><CTe><infCte Id=\"CTe" + cte_key + "\"/></CTe></cteProc>", true, "",
       cte_key},
      {"an event: the key is chNFe's text",
       "<procEventoNFe><evento><infEvento Id=\"ID110111" + key + "01\"><chNFe>" + key +
           "</chNFe></infEvento></evento></procEventoNFe>",
       true, "", key},
      {"an Id that is not letters and 44 digits", "<NFe><infNFe Id=\"NFe123\"/></NFe>", true, "",
       ""},
      {"a key attribute wins over an element's",
       "<a><chCTe>" + cte_key + "</chCTe><infMDFe Id=\"MDFe" + key + "\"/></a>", true, "", key},
      {"a key past the first block",
       "<a>" + kPastTheFirstBlock + "<infNFe Id=\"NFe" + key + "\"/></a>", true, "", key},
      {"an unclosed element", "<a><b></a>", false,
       "linha 1, coluna 11: Opening and ending tag mismatch: b line 1 and a", ""},
      {"a line further down", "<a>\n<b>\n</c></a>", false,
       "linha 3, coluna 5: Opening and ending tag mismatch: b line 2 and c", ""},
      {"plain text", "texto", false, "linha 1, coluna 1: Start tag expected, '<' not found", ""},
      {"an empty file", "", false, "arquivo vazio", ""},
      {"an error past the first block", "<a>" + kPastTheFirstBlock + "</b></a>", false,
       "linha 8001, coluna 5: Opening and ending tag mismatch: a line 1 and b", ""},
      {"an external DTD", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", false,
       "linha 1, coluna 28: o documento exige um DTD externo, que não é lido", ""},
      {"too deep", Nested(300), false,
       "linha 1, coluna 772: Excessive depth in document: 256 use XML_PARSE_HUGE option", ""},
  };
  TempDir dir;
  // Traced: the event's infEvento Id is "ID" then 52 digits, not 44, so its key comes from chNFe;
  // where chCTe comes first, the infMDFe Id still supplies the key; "NFe123" has too few digits,
  // so there is no key at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(dir / "doc.xml", c.bytes);
    // Only the one-read check is examined here; its facts() hold what that same parse learned.
    FileReading file(dir / "doc.xml");
    EXPECT_EQ(ValidaXML(file), c.passes);
    EXPECT_EQ(file.facts().problem.Text(), c.problem);
    EXPECT_EQ(file.facts().access_key, c.key);
  }
}

TEST(XmlCheckTest, AnAccessKeyInAFileNameIsARunOfExactly44Digits) {
  // Traced: an event name's run of 52 digits contains a key but is not a run of exactly 44, so it
  // gives nothing; the last name's runs are 4 digits, the key, then the key without its first
  // digit plus "0", also 44 digits, and the first of these wins.
  const std::string key = "35170358716523000119550010000000011000000017";
  const struct {
    std::string name;
    std::string key;
  } cases[] = {
      {key + "-nfe.xml", key},
      {"NFe" + key + ".xml", key},
      {"110111" + key + "01-procEventoNFe.xml", ""},  // an event's 52 digits are no key
      {"nota 123.xml", ""},
      {"1234-" + key + "-" + key.substr(1) + "0.xml", key},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessKeyInName(c.name), c.key) << c.name;
}

TEST(XmlCheckTest, EntityExpansionBombFailsFast) {
  TempDir dir;
  testing::WriteFile(dir / "bomb.xml", kLaughs);
  // Only the check by path is timed, on the steady clock so that changes to the wall clock cannot
  // move the result.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ValidaXML(dir / "bomb.xml"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(XmlCheckTest, FilesThatCannotBeReadFail) {
  TempDir dir;
  // A folder with an XML name: it exists under that name, yet cannot be read as a file.
  testing::MakeDirs(dir / "folder.xml");
  // A regular file named file, so that file/below.xml has a file where a folder should be.
  testing::WriteFile(dir / "file", "<a/>");
  // Counted before any check and compared at the end, so no failing path may leave a descriptor
  // open.
  int descriptors = testing::OpenDescriptorCount();
  for (const std::string& path :
       {dir / "folder.xml", dir / "missing.xml", dir / "file/below.xml"}) {
    EXPECT_FALSE(ValidaXML(path)) << path;
  }
  // The run's examination judges only what it read: nothing there is gone, and what is there
  // but cannot be read as a file is an open error.
  for (const std::string& path : {dir / "missing.xml", dir / "file/below.xml"}) {
    // A missing path and one below a regular file both give false and count as vanished, not as
    // read and found invalid.
    FileReading gone(path);
    EXPECT_FALSE(ValidaXML(gone)) << path;
    EXPECT_TRUE(gone.vanished()) << path;
  }
  FileReading folder(dir / "folder.xml");
  // The folder exists but cannot be read as a file, so the one-read check throws Error instead of
  // giving a verdict.
  EXPECT_THROW(ValidaXML(folder), Error);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace velarix
