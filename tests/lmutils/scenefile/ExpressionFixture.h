// Expression trees built by hand, as the parser builds them (pooled classes from the pools, the others with
// new), and stand-ins for the parser, its objects and their properties, which evaluation calls back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "lmutils/base/Exception.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/ASTPools.h"
#include "lmutils/scenefile/ListBuffer.h"
#include "lmutils/scenefile/CalculationVisitor.h"
#include "lmutils/scenefile/EvaluationGuard.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/Token.h"

namespace LmUtils {
namespace testing {

// Does not own its node: the fixture keeps the node and releases it in TearDown().
class FakeProperty : public Property {
 public:
  explicit FakeProperty(PropertyAST* node) : node(node) {}
  const char* getName() override { return node->name.ptr(); }
  // Returns 1 on success and 0 on failure, with the message kept for getLastError(). A later
  // success does not clear that message, so it means something only right after a 0.
  int getValue(PropertyValue& out, double time, int option) override {
    CalculationVisitor visitor;
    visitor.setTime(time);
    visitor.setNoInterpolation(option);
    try {
      node->evaluate(visitor, out);
      return 1;
    } catch (const InvalidOpException& e) {
      lastError.message = e.getMessage();
    } catch (const BadRefException& e) {
      lastError.message = e.getMessage();
    }
    return 0;
  }
  ParseError getLastError() override { return lastError; }
  int enumDependents(DependentCallback*) override { return 0; }
  int setValue(const PropertyValue& value) override { return node->setValue(value); }
  int getNumKeys() override { return 0; }
  double getKeyTime(int) override { return 0.0; }
  // -1 stands for a property without a value, which has no expression to ask.
  int getListLength(double time) override { return node->value ? node->value->getCount(time) : -1; }

  PropertyAST* node;
  ParseError lastError;
};

// Owns its properties by name. They are put into the map directly by the fixture's define().
class FakeObject : public Object {
 public:
  explicit FakeObject(std::string name) : name(std::move(name)) {}
  const char* getName() override { return name.c_str(); }
  const char* getType() override { return "Node"; }
  int getNumProperties() override { return static_cast<int>(properties.size()); }
  int enumProperties(EnumPropCallback*) override { return 0; }
  // Returns 0 both for an unknown name and for a failed evaluation; only the property's
  // getLastError() holds a message for the second.
  int getPropertyValue(const char* n, PropertyValue& out, double time) override {
    Property* p = findProperty(n);
    return p ? p->getValue(out, time, 0) : 0;
  }
  Property* findProperty(const char* n) override {
    auto it = properties.find(n);
    return it == properties.end() ? nullptr : it->second.get();
  }
  ParseError getLastError() override { return ParseError(); }

  std::string name;
  std::map<std::string, std::unique_ptr<FakeProperty>> properties;
};

// Only object lookup and the object count give real answers. The parse calls read nothing and
// return 0, and the objects come from the fixture, which fills the map itself.
class FakeParser : public Parser {
 public:
  int parseFile(const char*, ScenePluginFilter*, ProgressCallback*) override { return 0; }
  int parseFile(const char*, ProgressCallback*, const char*, int) override { return 0; }
  void clear() override {}
  int getNumObjects() override { return static_cast<int>(objects.size()); }
  int enumObjects(EnumObjCallback*, int) override { return 0; }
  // A null name is answered with null before the lookup, because the map's key would otherwise be
  // built from a null pointer.
  Object* findObject(const char* name) override {
    auto it = name ? objects.find(name) : objects.end();
    return it == objects.end() ? nullptr : it->second.get();
  }
  int deleteObject(const char*) override { return 0; }
  int renameObject(const char*, const char*) override { return 0; }
  ParseError getLastError() override { return ParseError(); }
  void setIncludePaths(const char*, int) override {}
  int parseFileEx(const char*, ScenePluginFilter*, ProgressCallback*, const char*, int) override { return 0; }
  int parseBuffer(const CharString&, ProgressCallback*, ScenePluginFilter*, const char*, int) override {
    return 0;
  }
  int parseStream(PStream*, ProgressCallback*, ScenePluginFilter*, const char*, int) override { return 0; }
  void setTimeOptions(int, double) override {}

  std::map<std::string, std::unique_ptr<FakeObject>> objects;
};

// Builds trees and owns the properties and objects it makes; everything is released at the end.
class ExpressionTest : public ::testing::Test {
 protected:
  // This runs before the fixture's members are destroyed, so the pools still exist when the nodes
  // made from them are released. The FakeProperty objects hold dangling pointers from here on and
  // must not be used again.
  void TearDown() override {
    for (PropertyAST* p : properties_) p->release();
  }

  ExpressionAST* num(double v) { return pools.newNumber(v); }
  ExpressionAST* vec(double x, double y, double z) {
    return pools.newVector(VectorExpressionAST::kVector, num(x), num(y), num(z));
  }
  ExpressionAST* color(double r, double g, double b) {
    return pools.newVector(VectorExpressionAST::kColor, num(r), num(g), num(b));
  }
  ExpressionAST* acolor(double r, double g, double b, double a) {
    return pools.newAColor(num(r), num(g), num(b), num(a));
  }
  ExpressionAST* matrix(ExpressionAST* a, ExpressionAST* b, ExpressionAST* c) { return pools.newMatrix(a, b, c); }
  ExpressionAST* identity() { return matrix(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1)); }
  ExpressionAST* transform(ExpressionAST* m, ExpressionAST* o) { return pools.newTransform(m, o); }
  ExpressionAST* neg(ExpressionAST* e) { return pools.newNegated(e); }
  ExpressionAST* str(const char* text) { return pools.newString(CharString(text), CharString("C:\\dir")); }
  // Takes over both operands without checking them, so a test can join kinds that evaluation
  // refuses.
  static ExpressionAST* bin(int op, ExpressionAST* l, ExpressionAST* r) {
    auto* node = new BinaryExpressionAST;
    node->op = op;
    node->left = l;
    node->right = r;
    return node;
  }
  static ExpressionAST* list(std::initializer_list<ExpressionAST*> items) {
    auto* node = new ListExpressionAST;
    for (ExpressionAST* item : items) node->addItem(item);
    return node;
  }
  // obj.name = value, owned by the fixture; obj is created on first use.
  PropertyAST* define(const std::string& object, const std::string& name, ExpressionAST* value) {
    PropertyAST* node = pools.newProperty(CharString(name.c_str()), value, CharString("C:\\s.lmscene"), 7);
    properties_.push_back(node);
    // operator[] enters an empty pointer for a new name, which the next line replaces with an
    // object.
    auto& owner = parser.objects[object];
    if (!owner) owner = std::make_unique<FakeObject>(object);
    // Defining a name again replaces only this wrapper. The earlier node stays in properties_, so
    // references to it remain valid until TearDown().
    owner->properties[name] = std::make_unique<FakeProperty>(node);
    return node;
  }
  // Binds the reference at once through the target pointer, so no DecorationVisitor walk is
  // needed. The object name is not compared with the target's real owner.
  static ExpressionAST* ref(PropertyAST* target, const char* object = "obj") {
    auto* node = new PropertyReferenceAST;
    node->objectName = object;
    node->propertyName = target->name;
    node->property = target;
    return node;
  }
  // Indices apply from left to right: at(ref(t), {num(1), num(2)}) stands for t[1][2].
  static ExpressionAST* at(ExpressionAST* base, std::initializer_list<ExpressionAST*> indices) {
    auto* node = new ArrayExpressionAST;
    node->base = base;
    for (ExpressionAST* index : indices) {
      node->indices.setCount(node->indices.count + 1, false);
      node->indices[node->indices.count - 1] = index;
    }
    return node;
  }
  // The object need not exist; evaluation looks it up through the fixture's parser.
  ExpressionAST* runtime(const char* object, const char* value) {
    auto* node = new RuntimeValueAST;
    node->objectName = object;
    node->valueName = value;
    node->parser = &parser;
    return node;
  }

  // Evaluates a tree that a test owns (it is released afterwards).
  PropertyValue eval(ExpressionAST* tree, double time = 0.0) {
    // The holder property takes the tree so that TearDown() releases it, which is why one tree
    // must not be passed to eval() twice. The number of properties made so far keeps the names
    // apart: v0, then v1 if nothing else was defined between.
    PropertyAST* holder = define("tmp", "v" + std::to_string(properties_.size()), tree);
    return evalProperty(holder, time);
  }
  // Exceptions pass through to the caller, so tests can use EXPECT_THROW on it.
  static PropertyValue evalProperty(PropertyAST* property, double time = 0.0) {
    CalculationVisitor visitor;
    visitor.setTime(time);
    PropertyValue out;
    property->evaluate(visitor, out);
    return out;
  }
  // The message of the InvalidOpException that evaluating the tree throws, or "(none)".
  std::string failure(ExpressionAST* tree) {
    // Only InvalidOpException is turned into text. For a BadRefException use EXPECT_THROW with
    // eval().
    try {
      eval(tree);
    } catch (const InvalidOpException& e) {
      return e.getMessage();
    }
    return "(none)";
  }

  ASTPools pools;
  FakeParser parser;

 private:
  std::vector<PropertyAST*> properties_;
};

// Compares exactly, so it also shows whether doubles were narrowed to float on the way. A wrong
// kind ends only this helper, and the calling test goes on.
inline void expectPoint(const PropertyValue& v, double x, double y, double z) {
  ASSERT_EQ(v.getType(), pv_point);
  const TracePoint p = v.getTracePoint();
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

}  // namespace testing
}  // namespace LmUtils
