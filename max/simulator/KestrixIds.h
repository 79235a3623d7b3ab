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
// Active Bodies object's solver settings, a force object's viewport force preview.
constexpr ULONG kOperator = 0x433C2CC0;
constexpr ULONG kExpression = 0x2E457862;
constexpr ULONG kActiveBodies = 0x0548C88B;
constexpr ULONG kForcePreview = 0x4F0C5E71;

// The host's particle object of an object that shows particles.
constexpr ULONG kHostParticleObject = 0x10D0;
// The maker renderer's data of a simulator rendered as a volume and as geometry.
constexpr ULONG kRendererVolume = 0x20122002;
constexpr ULONG kRendererGeometry = 0x5855BCB3;

// First words of a scene-node filter (getSceneNodes): the second word is an interface id the object must
// answer, or a super class the object must have; any other pair is a class identifier.
constexpr ULONG kFilterByInterface = 0x4567FCA5;
constexpr ULONG kFilterBySuperClass = 0x00ABA5ED;

// The class identifiers of the plug-in's classes, in the order the host enumerates them.
constexpr Class_ID kMixedSimObjMaxClassId(0x2a5e7b19, 0x6cd04e83);
constexpr Class_ID kKestrixSourceMaxClassId(0x7e366fe0, 0x178f35ed);
constexpr Class_ID kNodeExtenderClassId(0x3f1c6d52, 0x0b7a91e4);
constexpr Class_ID kAtmosClassId(0x15ea4421, 0x62877065);
constexpr Class_ID kParticleForceClassId(0x67546346, 0x655d37c3);
constexpr Class_ID kKestrixGridTexMaxClassId(0x3d8b586d, 0x31b655be);
constexpr Class_ID kKestrixParticleTexMaxClassId(0x5fe63dea, 0x0a8322bc);
constexpr Class_ID kParticleTestClassId(0x6316030c, 0x779a6c50);
constexpr Class_ID kParticleBirthClassId(0x1f1b67f7, 0x3eba32d8);
constexpr Class_ID kTurbulenceMaxClassId(0x5f693c2d, 0x6b4737fb);
constexpr Class_ID kParticleShaderMaxGUIClassId(0x2ccd1923, 0x342e7058);
constexpr Class_ID kMapperMaxClassId(0x7cb635f1, 0x6a7a505d);
// The scene body a simulator keeps on a node (the run control's class), found among the node's dependents.
constexpr Class_ID kSceneRigidBody3dsMaxClassId(0x369C44A3, 0x553C6793);
constexpr Class_ID kPRTReaderClassId(0x69734a93, 0x453b3a98);
// The PRT reader's own interface (KestrixPRTReaderInterface).
constexpr ULONG kPRTReaderInterface = 0x4C6A41EF;
constexpr Class_ID kFireLightObjectLumoMaxClassId(0x127a6e1b, 0x12c0c0a);
constexpr Class_ID kOceanTexClassId(0x57e51fcd, 0x337f3717);
constexpr Class_ID kKestrixSourceMaxLQClassId(0x25600ad3, 0x7c893029);
constexpr Class_ID kFollowPathObjClassId(0x4daa0c72, 0x418117d0);
constexpr Class_ID kPlainForceObjClassId(0x6ddc47f8, 0x51d8584d);
constexpr Class_ID kFoamTexClassId(0x74790127, 0x258b6c86);
constexpr Class_ID kBodyForceObjClassId(0x1345399b, 0x0e070c6e);
constexpr Class_ID kWaveForceObjClassId(0x481613fb, 0x66d1532a);
constexpr Class_ID kFireSimObjMaxClassId(0x598f50c6, 0x2fad0247);
constexpr Class_ID kLiquidSimObjMaxClassId(0x60ff9255, 0x6ee30570);
constexpr Class_ID kKestrixToolBarClassId(0x5a26796b, 0x4593112f);
constexpr Class_ID kDischargeModifierClassId(0x76dc7bd7, 0x2d254162);
constexpr Class_ID kParticleSysNode3dsMaxClassId(0x57a0c900, 0x1e3cfeea);
constexpr Class_ID kActiveBodySolver3dsMaxClassId(0x78204b4c, 0x5e2d6a7f);
constexpr Class_ID kTunerVoxelMaxClassId(0x1261c8f2, 0x7864a589);
constexpr Class_ID kTunerParticleMaxClassId(0x16840452, 0x69dcbecd);
constexpr Class_ID kExpressionValueMaxClassId(0x150877c3, 0x226f39cb);
constexpr Class_ID kExpressionMathMaxClassId(0x277f6c74, 0x0b8f7bb6);
constexpr Class_ID kExpressionCompareMaxClassId(0x0436b6ae, 0x05ca069d);
constexpr Class_ID kExpressionLogicMaxClassId(0x6b27c510, 0x53415bea);
constexpr Class_ID kKyxNodePropsCustAttribClassId(0x2bab02b3, 0x888cddd3);

// Classes of other plug-ins that carry particles: thinkingParticles and the PRT Loader.
constexpr Class_ID kThinkingParticlesClassId(0x490e5a33, 0x45da39cf);
constexpr Class_ID kPrtLoaderClassId(0x46b7f5c2, 0x4d2a17b6);

}  // namespace KestrixIds
