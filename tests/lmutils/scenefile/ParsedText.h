// A text parsed the way the parser front end does it: a memory source, a lexer, a parse context over the
// parser's pools; and a printer of expression trees for comparing their shape.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "lmutils/base/PBufStream.h"
#include "lmutils/scenefile/ASTPools.h"
#include "lmutils/scenefile/Lexer.h"
#include "lmutils/scenefile/ParseContext.h"
#include "lmutils/scenefile/SourceStack.h"

namespace LmUtils {
namespace testing {

// Holds everything a parse needs, so that a test can look at the tree, the pools and the context
// afterwards. The parse runs in the constructor, and program is null if it failed.
class ParsedText {
 public:
  explicit ParsedText(std::string source, const char* affix = "", int affixAsSuffix = 0, int filter = 0,
                      int timeMode = 0, double time = 0.0)
      : text(std::move(source)) {
    // The stream is handed a pointer to text's characters, so text is left unchanged from here on.
    auto* stream = new PBufStream();
    stream->setBuffer(text.data(), static_cast<int32_t>(text.size()));
    stack.pushStream(stream);
    lexer = std::make_unique<Lexer>(stack);
    context = std::make_unique<ParseContext>(pools, *lexer, affix, affixAsSuffix, filter);
    // Set before parseProgram, because interpolate expressions take their time mode and base time
    // while being parsed.
    context->timeMode = timeMode;
    context->time = time;
    program = context->parseProgram();
  }
  ~ParsedText() {
    // The tree is released while the pools its nodes came from still exist, then the context goes
    // before the lexer it was built on.
    if (program != nullptr) program->release();
    context.reset();
  }

  std::string message() const { return context->error.message.ptr() ? context->error.message.ptr() : ""; }
  ObjectAST* object(const char* name) const { return program ? program->findObject(name) : nullptr; }
  static PropertyAST* property(ObjectAST* object, const char* name) {
    for (PropertyAST* p = object ? object->firstProperty : nullptr; p != nullptr; p = p->next)
      if (p->name.ptr() && std::string(p->name.ptr()) == name) return p;
    return nullptr;
  }
  // The value of property v of the first object.
  ExpressionAST* value() const {
    // Null after a failed parse, for a program without objects and for a first object without v.
    PropertyAST* p = program && program->head ? property(program->head, "v") : nullptr;
    return p ? p->value : nullptr;
  }

  // Members are destroyed in reverse order, so text outlives the stack, the pools and the lexer.
  std::string text;
  SourceStack stack;
  ASTPools pools;
  std::unique_ptr<Lexer> lexer;
  std::unique_ptr<ParseContext> context;
  ProgramAST* program = nullptr;
};

// A null name prints as <null>, so that a tree shows the difference from an empty one.
inline std::string textOf(const CharString& s) {
  return s.ptr() ? s.ptr() : "<null>";
}

// The shape of a tree: numbers as %g, operators as op(left, right), negation as neg(x), references by name.
inline std::string shape(ExpressionAST* node) {
  // Lets a comparison against a failed parse report a mismatch instead of following a null
  // pointer.
  if (node == nullptr) return "null";
  if (auto* n = dynamic_cast<NumberExpressionAST*>(node)) {
    char buffer[64];
    // Seventeen significant digits tell any two different doubles apart.
    snprintf(buffer, sizeof buffer, "%.17g", n->value);
    return buffer;
  }
  if (auto* b = dynamic_cast<BinaryExpressionAST*>(node)) {
    const char* ops[] = {"+", "-", "/", "*"};
    // The operator codes 13 to 16 follow the order of ops, so 15 prints "/"; b->op must lie in
    // that range.
    return std::string(ops[b->op - 13]) + "(" + shape(b->left) + ", " + shape(b->right) + ")";
  }
  if (auto* g = dynamic_cast<NegatedExpressionAST*>(node)) return "neg(" + shape(g->operand) + ")";
  if (auto* o = dynamic_cast<ObjectReferenceAST*>(node)) return "obj(" + textOf(o->name) + ")";
  if (auto* p = dynamic_cast<PropertyReferenceAST*>(node))
    return "prop(" + textOf(p->objectName) + ", " + textOf(p->propertyName) + ")";
  if (auto* r = dynamic_cast<RuntimeValueAST*>(node))
    return "runtime(" + textOf(r->objectName) + ", " + textOf(r->valueName) + ")";
  if (auto* a = dynamic_cast<ArrayExpressionAST*>(node)) {
    // All indices of one access share a node, so obj.p[1][2].offset prints as array(prop(obj, p),
    // 1, 2, 1).
    std::string s = "array(" + shape(a->base);
    for (int i = 0; i < a->indices.count; ++i) s += ", " + shape(a->indices[i]);
    return s + ")";
  }
  if (auto* f = dynamic_cast<BuiltinFunctionAST*>(node)) {
    std::string s = "call" + std::to_string(f->functionId) + "(";
    for (int i = 0; i < f->argumentCount; ++i) s += (i ? ", " : "") + shape(f->arguments[i]);
    return s + ")";
  }
  if (auto* l = dynamic_cast<ListExpressionAST*>(node)) {
    std::string s = "List(";
    for (auto* item = l->firstItem; item != nullptr; item = item->next)
      s += (item != l->firstItem ? ", " : "") + shape(item->expression);
    return s + ")";
  }
  if (auto* v = dynamic_cast<VectorExpressionAST*>(node))
    return std::string(v->kind == VectorExpressionAST::kColor ? "Color(" : "Vector(") + shape(v->x) + ", " +
           shape(v->y) + ", " + shape(v->z) + ")";
  if (auto* s = dynamic_cast<StringExpressionAST*>(node)) return "\"" + textOf(s->text) + "\"";
  // Keys and values are not printed; a test that needs them reads the node.
  if (dynamic_cast<InterpolateExpressionAST*>(node) != nullptr) return "interpolate";
  return "other";
}

}  // namespace testing
}  // namespace LmUtils
