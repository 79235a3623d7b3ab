// Custom attributes: reference targets of the custom-attribute super class that an animatable (here a node)
// carries in its container. The container references each attribute, so an attribute no one else references
// goes when it is removed or when its node goes. Left out: attributes on other animatables than nodes, and
// their scripted definitions.
#pragma once

#include <vector>

#include "platform/host/ReferenceTarget.h"

class CustAttrib : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return CUST_ATTRIB_CLASS_ID; }
  virtual const MCHAR* GetName(bool localized = true) {
    (void)localized;
    return u"Custom Attribute";
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};

class ICustAttribContainer : public ReferenceTarget {
 public:
  ~ICustAttribContainer() override { DeleteAllRefs(); }
  int GetNumCustAttribs() const { return static_cast<int>(attribs.size()); }
  CustAttrib* GetCustAttrib(int i) { return i >= 0 && i < GetNumCustAttribs() ? attribs[i] : nullptr; }
  void AppendCustAttrib(CustAttrib* attrib) {
    if (!attrib) return;
    attribs.push_back(nullptr);
    ReplaceReference(GetNumCustAttribs() - 1, attrib);
  }
  void InsertCustAttrib(int at, CustAttrib* attrib) {
    if (!attrib || at < 0 || at > GetNumCustAttribs()) return;
    attribs.insert(attribs.begin() + at, nullptr);
    ReplaceReference(at, attrib);
  }
  // Drops the container's reference; an attribute referenced by nothing else is deleted.
  void RemoveCustAttrib(int i) {
    if (i < 0 || i >= GetNumCustAttribs()) return;
    ReplaceReference(i, nullptr);
    attribs.erase(attribs.begin() + i);
  }

  int NumRefs() override { return GetNumCustAttribs(); }
  RefTargetHandle GetReference(int i) override { return GetCustAttrib(i); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i >= 0 && i < GetNumCustAttribs()) attribs[i] = static_cast<CustAttrib*>(rtarg);
  }

 private:
  std::vector<CustAttrib*> attribs;
};
