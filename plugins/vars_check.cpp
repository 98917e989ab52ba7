#include "plugins/vars_check.h"

#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <mutex>

namespace brelvox {

namespace {

void Silent(void*, const char*, ...) {}

// The message and node path of the first error that names a node, or of
// the first error when none does.
struct ErrorCollector {
  std::string message;
  std::string path;
  bool nodeTaken = false;
};

void Collect(void* context, xmlErrorPtr error) {
  auto& collector = *static_cast<ErrorCollector*>(context);
  if (collector.nodeTaken || !error) return;
  const bool namesNode = error->node != nullptr;
  if (!collector.message.empty() && !namesNode) return;
  collector.message = error->message ? error->message : "";
  collector.path.clear();
  if (namesNode) {
    if (xmlChar* path = xmlGetNodePath(static_cast<xmlNodePtr>(error->node))) {
      collector.path = reinterpret_cast<const char*>(path);
      xmlFree(path);
    }
    collector.nodeTaken = true;
  }
}

struct SchemaFree {
  void operator()(xmlRelaxNGPtr schema) const { xmlRelaxNGFree(schema); }
};
struct DocumentFree {
  void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
struct ValidFree {
  void operator()(xmlRelaxNGValidCtxtPtr context) const { xmlRelaxNGFreeValidCtxt(context); }
};

}  // namespace

bool ValidatePluginVarsXml(std::string_view description, std::string& error) {
  if (description.empty()) return true;
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });

  const std::string_view grammar = PluginVarsGrammar();
  xmlRelaxNGParserCtxtPtr parser = xmlRelaxNGNewMemParserCtxt(grammar.data(), static_cast<int>(grammar.size()));
  if (!parser) {
    error = "internal: no RelaxNG parser context";
    return false;
  }
  xmlRelaxNGSetParserErrors(parser, Silent, Silent, nullptr);
  std::unique_ptr<xmlRelaxNG, SchemaFree> schema(xmlRelaxNGParse(parser));
  xmlRelaxNGFreeParserCtxt(parser);
  if (!schema) {
    error = "internal: host RelaxNG schema failed to parse";
    return false;
  }

  // No network, no entity substitution, no external DTD.
  std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlReadMemory(description.data(), static_cast<int>(description.size()), "vars.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!document) {
    error = "vars.xml is not well-formed";
    return false;
  }

  ErrorCollector collector;
  std::unique_ptr<xmlRelaxNGValidCtxt, ValidFree> validation(xmlRelaxNGNewValidCtxt(schema.get()));
  int result = -1;
  if (validation) {
    xmlRelaxNGSetValidStructuredErrors(validation.get(), Collect, &collector);
    result = xmlRelaxNGValidateDoc(validation.get(), document.get());
  }
  if (result == 0) return true;
  std::string text = collector.message.empty() ? "does not conform to the host vars schema" : collector.message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!collector.path.empty()) text += " (" + collector.path + ")";
  error = std::move(text);
  return false;
}

}  // namespace brelvox
