#include "web/ui/webhtml/format_html.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <vector>

#include "core/ascii.h"

namespace brelvox::web::webhtml {

namespace {

constexpr std::array<std::string_view, 7> kInline = {"a", "b", "code", "em", "i", "span", "strong"};
constexpr std::array<std::string_view, 14> kVoid = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                                    "input", "link", "meta", "param", "source", "track", "wbr"};
// Elements whose content is not markup: kept whole on one line.
constexpr std::array<std::string_view, 4> kRaw = {"script", "style", "textarea", "pre"};

template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

struct Node {
  std::string open;  // the start tag, or the text of a text or comment node
  std::string name;  // lower-case element name; empty for text and comments
  std::string close;
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;

  bool ChildrenInline() const {
    return std::all_of(children.begin(), children.end(), [](const auto& child) { return child->IsInline(); });
  }
  bool IsInline() const { return name.empty() || (In(kInline, name) && ChildrenInline()); }
  void WriteWhole(std::string& out) const {
    out += open;
    for (const auto& child : children) child->WriteWhole(out);
    out += close;
  }
};

// The end of the tag starting at `at` (past its '>'), quotes respected; npos
// when it does not end.
size_t TagEnd(std::string_view text, size_t at) {
  char quote = 0;
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::string TagName(std::string_view tag) {
  size_t i = tag[1] == '/' ? 2 : 1;
  std::string name;
  while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-'))
    name += AsciiLower(tag[i++]);
  return name;
}

Node* AddChild(Node* parent, std::string open, std::string name = {}) {
  auto node = std::make_unique<Node>();
  node->open = std::move(open);
  node->name = std::move(name);
  node->parent = parent;
  parent->children.push_back(std::move(node));
  return parent->children.back().get();
}

void Parse(std::string_view text, Node& root) {
  Node* current = &root;
  size_t at = 0;
  auto add_text = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (!current->children.empty() && current->children.back()->name.empty() &&
        current->children.back()->open.compare(0, 4, "<!--") != 0)
      current->children.back()->open += piece;
    else
      AddChild(current, std::string(piece));
  };
  while (at < text.size()) {
    const size_t lt = text.find('<', at);
    const bool markup =
        lt != std::string_view::npos && lt + 1 < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[lt + 1])) || text[lt + 1] == '/' || text[lt + 1] == '!');
    if (!markup) {
      const size_t stop = lt == std::string_view::npos ? text.size() : lt + 1;
      add_text(text.substr(at, stop - at));
      at = stop;
      continue;
    }
    add_text(text.substr(at, lt - at));
    size_t end;
    if (text.compare(lt, 4, "<!--") == 0) {
      end = text.find("-->", lt + 4);
      end = end == std::string_view::npos ? text.size() : end + 3;
      AddChild(current, std::string(text.substr(lt, end - lt)));
      at = end;
      continue;
    }
    end = TagEnd(text, lt);
    if (end == std::string_view::npos) {
      add_text(text.substr(lt));
      break;
    }
    const std::string_view tag = text.substr(lt, end - lt);
    const std::string name = TagName(tag);
    at = end;
    if (tag[1] == '!') {
      AddChild(current, std::string(tag));
    } else if (tag[1] == '/') {
      Node* open = current;
      while (open != &root && open->name != name) open = open->parent;
      if (open == &root) {
        add_text(tag);  // a stray end tag stays where it is
      } else {
        open->close = std::string(tag);
        current = open->parent;
      }
    } else {
      Node* element = AddChild(current, std::string(tag), name);
      if (In(kVoid, name) || tag[tag.size() - 2] == '/') continue;
      if (In(kRaw, name)) {
        size_t stop = at;
        while ((stop = text.find("</", stop)) != std::string_view::npos && TagName(text.substr(stop)) != name)
          stop += 2;
        const size_t content_end = stop == std::string_view::npos ? text.size() : stop;
        if (content_end > at) AddChild(element, std::string(text.substr(at, content_end - at)));
        at = content_end;
        if (stop != std::string_view::npos) {
          const size_t close_end = TagEnd(text, stop);
          const size_t finish = close_end == std::string_view::npos ? text.size() : close_end;
          element->close = std::string(text.substr(stop, finish - stop));
          at = finish;
        }
        continue;
      }
      current = element;
    }
  }
}

bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\r' || c == '\f'; });
}

void WriteChildren(const Node& parent, int depth, std::string& out);

void WriteLine(std::string_view line, int depth, std::string& out) {
  if (Blank(line)) return;
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += line;
  out += '\n';
}

void WriteBlock(const Node& node, int depth, std::string& out) {
  if (node.ChildrenInline() || In(kRaw, node.name)) {
    std::string whole;
    node.WriteWhole(whole);
    WriteLine(whole, depth, out);
    return;
  }
  WriteLine(node.open, depth, out);
  WriteChildren(node, depth + 1, out);
  if (!node.close.empty()) WriteLine(node.close, depth, out);
}

// Runs of inline children share a line; each block child starts its own.
void WriteChildren(const Node& parent, int depth, std::string& out) {
  std::string run;
  for (const auto& child : parent.children) {
    if (child->IsInline()) {
      child->WriteWhole(run);
      continue;
    }
    WriteLine(run, depth, out);
    run.clear();
    WriteBlock(*child, depth, out);
  }
  WriteLine(run, depth, out);
}

}  // namespace

std::string formatHTML(std::string_view markup) {
  std::string text;
  text.reserve(markup.size());
  for (char c : markup)
    if (c != '\t' && c != '\n') text += c;
  Node root;
  Parse(text, root);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  WriteChildren(root, 0, out);
  return out;
}

}  // namespace brelvox::web::webhtml
