/*
 * Links each thread's live guards through outer, innermost first, and counts them in nesting.
 * Guards must be destroyed in reverse order of construction.
 */
#include "lmutils/scenefile/EvaluationGuard.h"

#include "lmutils/base/Exception.h"
#include "lmutils/scenefile/AST.h"

namespace LmUtils {

namespace {

thread_local EvaluationGuard* innermost = nullptr;
thread_local int nesting = 0;

}  // namespace

EvaluationGuard::EvaluationGuard() : property(nullptr), outer(innermost) { enter(); }

EvaluationGuard::EvaluationGuard(const PropertyAST* entered) : property(entered), outer(innermost) {
  // A null property is a plain step and skips the search.
  if (entered != nullptr) {
    for (const EvaluationGuard* guard = innermost; guard != nullptr; guard = guard->outer) {
      if (guard->property == entered) {
        CharString message("Property \"");
        message.append(entered->name);
        message.append("\" refers to itself");
        throw InvalidOpException(message);
      }
    }
  }
  enter();
}

void EvaluationGuard::enter() {
  // Checked before anything changes, because a constructor that throws runs no destructor to undo
  // it.
  if (nesting >= kMaxDepth) throw InvalidOpException("Expression nested too deeply to evaluate");
  ++nesting;
  innermost = this;
}

EvaluationGuard::~EvaluationGuard() {
  --nesting;
  innermost = outer;
}

int EvaluationGuard::depth() { return nesting; }

}  // namespace LmUtils
