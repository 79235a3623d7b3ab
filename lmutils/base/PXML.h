// A strict reader of small XML documents (configuration-like files): a flat table of tags in document order,
// each with its parent's index, its attributes and the text that stands right before its closing tag. No DTD,
// namespaces, character references or mixed content. Flag bits choose which structural faults are errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/PStream.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

// Hands out texts from 256-byte blocks and frees them all at once.
class XMLStringPool {
 public:
  static constexpr size_t kBlockSize = 256;

  XMLStringPool() = default;
  XMLStringPool(const XMLStringPool&) = delete;
  XMLStringPool& operator=(const XMLStringPool&) = delete;
  ~XMLStringPool();

  // A zero-terminated copy of n characters.
  char* copy(const char* text, size_t n);

 private:
  struct Block {
    Block* next;
    size_t used;
    size_t size;
    // The texts follow the header.
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };
  char* allocate(size_t n);

  Block* blocks = nullptr;  // the current block first
};

struct XMLAttribute {
  const char* name = nullptr;
  const char* value = nullptr;
  XMLStringPool* pool = nullptr;
};

struct XMLAttributeList {
  XMLAttributeList() = default;
  XMLAttributeList(const XMLAttributeList&) = delete;
  XMLAttributeList& operator=(const XMLAttributeList&) = delete;

  void add(const char* name, size_t nameLength, const char* value, size_t valueLength);
  // Copies every name and value of other into this list's pool.
  void append(const XMLAttributeList& other);

  Table<XMLAttribute, 20> items;
  XMLStringPool pool;
};

struct XMLTag {
  XMLAttributeList* attributes = nullptr;
  char* text = nullptr;  // null while the tag is open
  char* name = nullptr;
  int32_t index = 0;
  int32_t parent = -1;
};

class PXML {
 public:
  enum Flags {
    kTagInsideTag = 0x01,
    kClosingMismatch = 0x02,
    kEndInsideTag = 0x04,
    kMultipleRoots = 0x08,
    kUnclosedTag = 0x10,
    kTagNameCharacters = 0x20,
    kAttributeNameCharacters = 0x40,
  };

  PXML() = default;
  PXML(const PXML&) = delete;
  PXML& operator=(const PXML&) = delete;
  virtual ~PXML();
  virtual int reserved() { return 0; }

  ErrorCode ParseFileStrict(const char* path, int flags);
  ErrorCode ParseAndInsertStreamStrict(PStream* stream, int flags);
  // The text's top-level tags become children of tag parentIndex (-1: the top level).
  ErrorCode ParseAndInsertStreamStrict(PStream* stream, int parentIndex, int flags);

  int findTag(const char* name, int after) const;
  // scope only has to name an existing tag; the first tag named name is read.
  bool getTagInt(const char* name, const char* scope, int& value) const;
  bool getTagText(const char* name, const char* scope, char* buffer, int size) const;

  Table<XMLTag> tags;

 private:
  ErrorCode parseText(const char* text, int parent, int flags);
  ErrorCode readNameAndAttributes(XMLTag& tag, const char* content, size_t length, int flags);
  const XMLTag* lookUp(const char* name, const char* scope) const;
};

}  // namespace LmUtils
