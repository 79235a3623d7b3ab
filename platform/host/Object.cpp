/*
 * Derives both boxes from the object's own GetDeformBBox; without a node, the world box stays in
 * object space.
 */
#include "platform/host/Object.h"

#include "platform/host/INode.h"

void Object::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
  GetDeformBBox(t, box);
}

void Object::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp*, Box3& box) {
  if (!inode) {
    GetDeformBBox(t, box);
    return;
  }
  Matrix3 tm = inode->GetObjectTM(t);
  GetDeformBBox(t, box, &tm);
}
