// The standard 256-case marching-cubes triangle table: per case, up to five triangles over the cube's edge
// numbers, written as one hex digit per edge (edges 0: 0-1, 1: 1-2, 2: 2-3, 3: 3-0, 4: 4-5, 5: 5-6, 6: 6-7,
// 7: 7-4, 8: 0-4, 9: 1-5, 10: 2-6, 11: 3-7 over the corners 0 (0,0,0), 1 (1,0,0), 2 (1,1,0), 3 (0,1,0),
// 4 (0,0,1), 5 (1,0,1), 6 (1,1,1), 7 (0,1,1)).
#pragma once

namespace MarchingCubes {

extern const char* const kCaseTriangles[256];

}  // namespace MarchingCubes
