/*
 * Returns the fields of the run records to their empty defaults; both input resets share one
 * common part and differ in one field group each.
 */
#include "common/TomoRecords.h"

namespace {
// The part shared by both resets of TomoInputs.
void resetCommonInputs(TomoInputs& in) {
  // Fields not named here, among them extendObject, the output file names, tilts, the view lists
  // and the gain and variance defaults, keep their values.
  in.sinoFile.clear();
  in.initialReconFile.clear();
  in.gainsInputFile.clear();
  in.offsetsInputFile.clear();
  in.varianceInputFile.clear();
  in.reconstructedOutputFile.clear();
  in.tempDir.clear();
  in.InterpFlag = 0;
  in.useSubvolume = false;
  in.NumIter = 0;
  in.NumOuterIter = 0;
  in.SigmaX = 0.0;
  in.p = 0.0;
  in.StopThreshold = 0.0;
  in.xStart = in.xEnd = 0;
  in.yStart = in.yEnd = 0;
  in.zStart = in.zEnd = 0;
  in.fileXSize = in.fileYSize = in.fileZSize = 0;
  in.LengthZ = 0.0;
  in.delta_xz = 0.0;
  in.delta_xy = 0.0;
  in.interpolateFactor = 0.0;
}
}  // namespace

void initializeTomoInputs(TomoInputs::Pointer inputs) {
  resetCommonInputs(*inputs);
  // The offset default is reset only by this reset.
  inputs->useDefaultOffset = false;
  inputs->defaultOffset = 0.0;
}

void initializeBFTomoInputs(TomoInputs::Pointer inputs) {
  resetCommonInputs(*inputs);
  // This reset clears the tilt list instead; the offset default keeps its value.
  inputs->tilts.clear();
}

void initializeSinogram(Sinogram::Pointer sinogram) {
  sinogram->N_r = 0;
  sinogram->N_t = 0;
  sinogram->N_theta = 0;
  sinogram->delta_r = 0.0;
  sinogram->delta_t = 0.0;
  sinogram->R0 = sinogram->RMax = 0.0;
  sinogram->T0 = sinogram->TMax = 0.0;
  // Drops this record's reference only; the volume is freed once no other pointer holds it. angles
  // is left as it is.
  sinogram->counts = RealVolumeType::emptyPointer();
}

void initializeGeometry(Geometry::Pointer geometry) {
  // Releases this record's reference to the volume; the volume itself goes when its last holder
  // lets go.
  geometry->Object = RealVolumeType::emptyPointer();
  geometry->LengthX = geometry->LengthY = 0.0;
  geometry->Nx = geometry->Nz = geometry->Ny = 0;
  geometry->X0 = geometry->Z0 = geometry->Y0 = 0.0;
}
