// The plug-in's fixed identifiers: the integer ids its objects answer through the host's GetInterface and the
// words of its scene-node filters. Saved scenes, scripts and the companion libraries refer to them, so a
// value is never changed once given; every part of the program takes them from here.
#pragma once

#include "platform/host/MaxTypes.h"

namespace KestrixIds {

// Parts of a simulator object.
constexpr ULONG kRenderComponent = 0x4E3430AD;
constexpr ULONG kSimComponent = 0x79AA7ABD;
constexpr ULONG kRenderable3dsMax = 0x0D09EAA6;
constexpr ULONG kVolumeShaderInterface = 0x307CBFDD;
constexpr ULONG kVolumeShaderInterface2 = 0x658A35D6;
constexpr ULONG kParamsInterface = 0x5087D52D;
constexpr ULONG kParamsInterface2 = 0x4634971C;
constexpr ULONG kParticleShaderInterface = 0x6E406FB0;
constexpr ULONG kSDKInterface = 0x7E2DEEE2;
constexpr ULONG kFrameDataInterface = 0x2894FF44;
constexpr ULONG kSimulatorInterface = 0x735D0EBF;
constexpr ULONG kRedodarEV = 0x3BD0DA7E;

// Parts of the helper objects: a helper's simulation operator, an expression object's evaluable core, the
// Active Bodies object's solver settings.
constexpr ULONG kOperator = 0x433C2CC0;
constexpr ULONG kExpression = 0x2E457862;
constexpr ULONG kActiveBodies = 0x0548C88B;

// The host's particle object of an object that shows particles.
constexpr ULONG kHostParticleObject = 0x10D0;
// The maker renderer's data of a simulator rendered as a volume and as geometry.
constexpr ULONG kRendererVolume = 0x20122002;
constexpr ULONG kRendererGeometry = 0x5855BCB3;

// First words of a scene-node filter (getSceneNodes): the second word is an interface id the object must
// answer, or a super class the object must have; any other pair is a class identifier.
constexpr ULONG kFilterByInterface = 0x4567FCA5;
constexpr ULONG kFilterBySuperClass = 0x00ABA5ED;

}  // namespace KestrixIds
