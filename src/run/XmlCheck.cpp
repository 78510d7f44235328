#include "run/XmlCheck.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Error.h"
#include "run/ContentReader.h"

// How the check works. Nearly every document carries no DTD, and those are parsed by a push
// parser whose content callbacks do nothing, so no tree is built and memory stays at one input
// block whatever the file's size. A document whose DOCTYPE declares anything has to be validated
// against those declarations, which libxml2 does only over nodes; as soon as the first
// declaration shows up that parse is abandoned and the file is read again from its first byte by a
// validating text reader, which drops each node once it has been checked.
//
// What is never done: no external DTD, external entity or XInclude is fetched (the entity loader
// refuses every request, and neither XML_PARSE_DTDLOAD nor XML_PARSE_NOENT is set), nothing goes
// to the network (XML_PARSE_NONET), and libxml2's limits on entity expansion, nesting depth, name
// length and the size of one text node stay in force (no XML_PARSE_HUGE). A document that needs
// such a file to be judged (a DOCTYPE naming an external DTD, a reference to an external entity)
// fails the check: it cannot be loaded without reading outside itself. libxml2 prints nothing:
// every error goes to a handler that only counts it.

namespace velarix {

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr int kParseOptions = XML_PARSE_NONET;
constexpr int kValidatingOptions = XML_PARSE_NONET | XML_PARSE_DTDVALID;

// Requests for an external DTD or entity refused during the current check (the checks of one
// thread run one at a time).
thread_local int refused_loads = 0;

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  ++refused_loads;
  return nullptr;
}

void IgnoreGenericError(void*, const char*, ...) {}

void PrepareLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
  });
  // libxml2 keeps this one per thread; without it a few messages still reach stderr.
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
}

// libxml2 reports a namespace name that is not a strict URI ("urn:x y", an IRI with accents) at
// the level of an error, under a warning's code; to the Namespaces recommendation it is only a
// warning, and such a document is well-formed.
bool IsError(const xmlError* error) {
  if (error == nullptr || error->level < XML_ERR_ERROR) return false;
  return !(error->domain == XML_FROM_NAMESPACE && error->code == XML_WAR_NS_URI);
}

// Keeps the first problem only: the one the parser met first is the one to fix first.
void NoteProblem(XmlFacts* facts, int line, int column, std::string message) {
  if (facts == nullptr || !facts->problem.message.empty()) return;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  facts->problem = {line, column, std::move(message)};
}

void NoteError(XmlFacts* facts, const xmlError* error) {
  if (facts == nullptr || error == nullptr) return;
  NoteProblem(facts, error->line, error->int2,
              error->message != nullptr ? error->message : "erro sem descrição");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The 44 digits of an Id such as "NFe3519...": letters, then exactly 44 digits.
std::string KeyOfId(std::string_view id) {
  size_t letters = 0;
  while (letters < id.size() && IsLetter(id[letters])) ++letters;
  const std::string_view digits = id.substr(letters);
  if (digits.size() != 44) return {};
  for (char c : digits) {
    if (!IsDigit(c)) return {};
  }
  return std::string(digits);
}

// --- First pass: no tree --------------------------------------------------------------------

struct TreelessState {
  XmlFacts* facts = nullptr;
  int errors = 0;
  bool declares_dtd = false;
  unsigned depth = 0;     // elements open
  size_t text_bytes = 0;  // of the text node being read
  // The access key, read as the elements go by (see XmlFacts::access_key).
  std::string id_key;
  std::string element_key;
  bool in_key_element = false;
  std::string key_text;
};

TreelessState* StateOf(void* ctx) {
  return static_cast<TreelessState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void CountTreelessError(void* ctx, xmlErrorPtr error) {
  if (!IsError(error)) return;
  TreelessState* state = StateOf(ctx);
  ++state->errors;
  NoteError(state->facts, error);
}

void SwitchToValidation(void* ctx) {
  StateOf(ctx)->declares_dtd = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void OnEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  SwitchToValidation(ctx);
}
void OnElementDecl(void* ctx, const xmlChar*, int, xmlElementContentPtr) {
  SwitchToValidation(ctx);
}
void OnAttributeDecl(void* ctx, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                     xmlEnumerationPtr values) {
  xmlFreeEnumeration(values);  // handed over to the callback
  SwitchToValidation(ctx);
}
void OnNotationDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  SwitchToValidation(ctx);
}
void OnUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*,
                          const xmlChar*) {
  SwitchToValidation(ctx);
}

xmlParserInputPtr NoEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
// A DOCTYPE that names an external DTD: the document cannot be judged without that file.
void OnExternalSubset(void* ctx, const xmlChar*, const xmlChar* public_id,
                      const xmlChar* system_id) {
  if (public_id == nullptr && system_id == nullptr) return;
  TreelessState* state = StateOf(ctx);
  ++state->errors;
  NoteProblem(state->facts, xmlSAX2GetLineNumber(ctx), xmlSAX2GetColumnNumber(ctx),
              "o documento exige um DTD externo, que não é lido");
}
void Reject(void* ctx, const char* why) {
  TreelessState* state = StateOf(ctx);
  ++state->errors;
  NoteProblem(state->facts, xmlSAX2GetLineNumber(ctx), xmlSAX2GetColumnNumber(ctx), why);
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Costs one comparison per element once the key is known, and nothing when no one asks.
void LookForKey(TreelessState* state, const xmlChar* localname, int nb_attributes,
                const xmlChar** attributes) {
  const char* name = reinterpret_cast<const char*>(localname);
  if (state->facts == nullptr || !state->id_key.empty()) return;
  if (std::strncmp(name, "inf", 3) == 0) {
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      if (attribute[1] != nullptr ||
          std::strcmp(reinterpret_cast<const char*>(attribute[0]), "Id") != 0) {
        continue;
      }
      const auto* value = reinterpret_cast<const char*>(attribute[3]);
      const auto* end = reinterpret_cast<const char*>(attribute[4]);
      state->id_key = KeyOfId(std::string_view(value, static_cast<size_t>(end - value)));
    }
    return;
  }
  if (state->element_key.empty() &&
      (std::strcmp(name, "chNFe") == 0 || std::strcmp(name, "chCTe") == 0 ||
       std::strcmp(name, "chMDFe") == 0)) {
    state->in_key_element = true;
    state->key_text.clear();
  }
}

// libxml2 enforces its limits on nesting depth and on the size of one text node where it builds
// nodes, and the parser parsing a whole file from memory checks the depth as well; a push parser
// that builds nothing would check neither. The same limits are kept here, so that whether a
// document passes never depends on its size or on which pass reads it.
void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                    const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
  TreelessState* state = StateOf(ctx);
  state->text_bytes = 0;
  state->in_key_element = false;
  if (state->depth++ > xmlParserMaxDepth) {
    return Reject(ctx, "elementos aninhados além do limite de profundidade");
  }
  LookForKey(state, localname, nb_attributes, attributes);
}
void OnEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  TreelessState* state = StateOf(ctx);
  state->text_bytes = 0;
  --state->depth;
  if (state->in_key_element) {
    state->in_key_element = false;
    state->element_key = KeyOfId(state->key_text);
  }
}
void OnText(void* ctx, const xmlChar* text, int len) {
  TreelessState* state = StateOf(ctx);
  state->text_bytes += static_cast<size_t>(len);
  if (state->text_bytes > XML_MAX_TEXT_LENGTH) {
    return Reject(ctx, "um texto maior que o limite de tamanho");
  }
  if (state->in_key_element && state->key_text.size() < 64) {
    state->key_text.append(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
  }
}
// Anything else between two pieces of text starts another text node.
void EndText(void* ctx) { StateOf(ctx)->text_bytes = 0; }
void OnCData(void* ctx, const xmlChar*, int) { EndText(ctx); }
void OnComment(void* ctx, const xmlChar*) { EndText(ctx); }
void OnInstruction(void* ctx, const xmlChar*, const xmlChar*) { EndText(ctx); }
void OnReference(void* ctx, const xmlChar*) { EndText(ctx); }
void NoDocument(void*) {}

// libxml2's own handlers for the DOCTYPE, so that its well-formedness rules about entities and
// standalone documents apply unchanged; nothing for the document object or the content.
const xmlSAXHandler* TreelessHandlers() {
  static const xmlSAXHandler handlers = [] {
    xmlSAXHandler h;
    xmlSAXVersion(&h, 2);
    h.resolveEntity = NoEntity;
    h.externalSubset = OnExternalSubset;
    h.entityDecl = OnEntityDecl;
    h.elementDecl = OnElementDecl;
    h.attributeDecl = OnAttributeDecl;
    h.notationDecl = OnNotationDecl;
    h.unparsedEntityDecl = OnUnparsedEntityDecl;
    h.startElementNs = OnStartElement;
    h.endElementNs = OnEndElement;
    h.characters = OnText;
    h.ignorableWhitespace = OnText;
    h.cdataBlock = OnCData;  // the parser bounds a CDATA section itself
    h.comment = OnComment;
    h.processingInstruction = OnInstruction;
    h.reference = OnReference;
    // No document object either: nothing of the default handlers that stay needs one.
    h.startDocument = NoDocument;
    h.endDocument = NoDocument;
    h.serror = CountTreelessError;
    return h;
  }();
  return &handlers;
}

struct ParserDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const {
    if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);  // not the parser's to free
    xmlFreeParserCtxt(ctxt);
  }
};
using Parser = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

enum class Verdict { kPasses, kFails, kNeedsValidation };

// One block per thread, kept between checks: the run examines files one after another.
char* Block() {
  thread_local std::unique_ptr<char[]> block(new char[kBlockSize]);
  return block.get();
}

// The verdict of a parser that has stopped. Namespace errors are judged by the count alone:
// libxml2 clears nsWellFormed for the namespace-name warning too.
Verdict VerdictOf(xmlParserCtxtPtr ctxt, const TreelessState& state) {
  if (state.declares_dtd) return Verdict::kNeedsValidation;
  if (state.errors > 0 || !ctxt->wellFormed) {
    NoteProblem(state.facts, 0, 0, "o documento não é XML bem formado");
    return Verdict::kFails;
  }
  return Verdict::kPasses;
}

// What a document that passed tells of itself.
Verdict Passed(const TreelessState& state) {
  if (state.facts != nullptr) {
    state.facts->access_key = !state.id_key.empty() ? state.id_key : state.element_key;
  }
  return Verdict::kPasses;
}

// A file that fits in one block, the usual case, is parsed from memory, which costs less than
// feeding a push parser.
Verdict ParseBlockWithoutTree(const char* bytes, size_t n, XmlFacts* facts) {
  if (n == 0) {  // an empty file is no document
    NoteProblem(facts, 0, 0, "arquivo vazio");
    return Verdict::kFails;
  }
  TreelessState state;
  state.facts = facts;
  Parser parser(xmlCreateMemoryParserCtxt(bytes, static_cast<int>(n)));
  if (parser == nullptr) throw Error("Não é possível criar o leitor de XML");
  xmlParserCtxtPtr ctxt = parser.get();
  xmlSAXHandlerPtr own_handlers = ctxt->sax;
  ctxt->sax = const_cast<xmlSAXHandler*>(TreelessHandlers());
  ctxt->_private = &state;
  xmlCtxtUseOptions(ctxt, kParseOptions);
  xmlParseDocument(ctxt);
  ctxt->sax = own_handlers;  // ours is static: the context must not free it
  const Verdict verdict = VerdictOf(ctxt, state);
  return verdict == Verdict::kPasses ? Passed(state) : verdict;
}

Verdict Unreadable(ContentReader& reader, XmlFacts* facts) {
  NoteProblem(facts, 0, 0, "o arquivo não pôde ser lido: " + reader.reason());
  return Verdict::kFails;
}

Verdict ParseWithoutTree(ContentReader& reader, XmlFacts* facts) {
  if (!reader.Open()) return Unreadable(reader, facts);
  char* block = Block();
  size_t filled = 0;
  for (;;) {
    int64_t n = reader.Read(block + filled, kBlockSize - filled);
    if (n < 0) return Unreadable(reader, facts);
    if (n == 0) return ParseBlockWithoutTree(block, filled, facts);
    filled += static_cast<size_t>(n);
    if (filled == kBlockSize) break;
  }

  TreelessState state;
  state.facts = facts;
  Parser parser(xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(TreelessHandlers()), nullptr,
                                        nullptr, 0, nullptr));
  if (parser == nullptr) throw Error("Não é possível criar o leitor de XML");
  xmlParserCtxtPtr ctxt = parser.get();
  ctxt->_private = &state;
  xmlCtxtUseOptions(ctxt, kParseOptions);
  for (int64_t n = static_cast<int64_t>(filled);; n = reader.Read(block, kBlockSize)) {
    if (n < 0) return Unreadable(reader, facts);
    xmlParseChunk(ctxt, block, static_cast<int>(n), n == 0);
    Verdict verdict = VerdictOf(ctxt, state);
    if (verdict != Verdict::kPasses) return verdict;
    if (n == 0) return Passed(state);
  }
}

// --- Second pass, for documents that declare a DTD: a validating reader ---------------------

struct ValidatingState {
  ContentReader* reader;
  XmlFacts* facts;
  int errors = 0;
};

void CountReaderError(void* arg, xmlErrorPtr error) {
  if (!IsError(error)) return;
  auto* state = static_cast<ValidatingState*>(arg);
  ++state->errors;
  NoteError(state->facts, error);
}

int ReadForReader(void* context, char* buffer, int len) {
  auto* state = static_cast<ValidatingState*>(context);
  if (state->errors > 0) return 0;  // the verdict is in: read no further
  int64_t n = state->reader->Read(buffer, static_cast<size_t>(len < 0 ? 0 : len));
  return n < 0 ? -1 : static_cast<int>(n);
}

struct TextReaderDeleter {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

bool ParseValidating(ContentReader& reader, XmlFacts* facts) {
  if (!reader.Open()) return Unreadable(reader, facts) == Verdict::kPasses;
  ValidatingState state{&reader, facts};
  std::unique_ptr<xmlTextReader, TextReaderDeleter> text_reader(
      xmlReaderForIO(ReadForReader, nullptr, &state, nullptr, nullptr, kValidatingOptions));
  if (text_reader == nullptr) {
    if (reader.short_read()) return false;
    throw Error("Não é possível criar o leitor de XML");
  }
  xmlTextReaderSetStructuredErrorHandler(text_reader.get(), CountReaderError, &state);
  int result;
  while ((result = xmlTextReaderRead(text_reader.get())) == 1) {
    if (state.errors > 0) return false;
  }
  const bool valid = result == 0 && state.errors == 0 && refused_loads == 0 &&
                     !reader.short_read() && xmlTextReaderIsValid(text_reader.get()) == 1;
  if (!valid) {
    NoteProblem(facts, 0, 0,
                refused_loads > 0 ? "o documento exige um arquivo externo, que não é lido"
                                  : "o documento não é válido segundo o seu DTD");
  }
  return valid;
}

}  // namespace

std::string XmlProblem::Text() const {
  if (line <= 0) return message;
  return "linha " + std::to_string(line) + ", coluna " + std::to_string(column) + ": " + message;
}

std::string AccessKeyInName(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    if (!IsDigit(name[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < name.size() && IsDigit(name[end])) ++end;
    if (end - i == 44) return std::string(name.substr(i, 44));
    i = end;
  }
  return {};
}

bool CheckXmlDocument(ContentReader& reader, XmlFacts* facts) {
  PrepareLibxml();
  refused_loads = 0;
  if (facts != nullptr) *facts = XmlFacts();
  switch (ParseWithoutTree(reader, facts)) {
    case Verdict::kPasses:
      return true;
    case Verdict::kFails:
      return false;
    case Verdict::kNeedsValidation:
      // What the first pass noted before it gave way is no finding.
      if (facts != nullptr) *facts = XmlFacts();
      return ParseValidating(reader, facts);
  }
  return false;
}

bool ValidaXML(const std::string& path) {
  ContentReader reader(path);
  return CheckXmlDocument(reader);
}

}  // namespace velarix
