// Where the GPU previews find their shader texts by name.
#pragma once

#include <string>

class ShaderGatherHelperBase {
 public:
  virtual ~ShaderGatherHelperBase() = default;
  // The source text of a named shader; empty when there is none.
  virtual std::string getShaderSource(const char* name) = 0;
};
