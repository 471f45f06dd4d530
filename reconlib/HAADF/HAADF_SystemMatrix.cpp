// The system-matrix steps of the HAADF engine, on the level's records; the
// computations are the engine core's (engine/SystemMatrix.h).

#include <algorithm>

#include "HAADF/HAADF_ReconstructionEngine.h"
#include "common/Constants.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"
#include "engine/SystemMatrix.h"

// Thin adapters from the HAADF engine's members to the engine core's system-matrix functions. Each
// step dereferences the level's records (sinogram, geometry, tomo inputs, advanced parameters,
// detector parameters) and passes them on. The column and response steps take all five bundled by
// systemMatrixRecords. Every one of these members must be set before any step runs, because each
// is dereferenced directly.
EngineCore::SystemMatrixRecords HAADF_ReconstructionEngine::systemMatrixRecords() const {
  return EngineCore::SystemMatrixRecords{*m_Sinogram, *m_Geometry, *m_TomoInputs, *m_AdvParams,
                                         *m_DetectorParameters};
}

RealArray2Type::Pointer HAADF_ReconstructionEngine::calculateVoxelProfile() {
  // anglesToRadians changes the level's sinogram itself, so every step after this one sees the
  // converted angles.
  EngineCore::anglesToRadians(*m_Sinogram);
  // The profile uses delta_xz as the voxel width and voxelProfileSamples samples; the path joins
  // tempDir and the voxel-profile file name.
  return EngineCore::voxelProfile(
      *m_Sinogram, m_TomoInputs->delta_xz, m_AdvParams->voxelProfileSamples,
      TYQ_FILESYSTEM_BASE_CLASS::joinPath(m_TomoInputs->tempDir, ReconFiles::VoxelProfileFile),
      true);
}

void HAADF_ReconstructionEngine::computeObjectXRange(uint16_t& first, uint16_t& last) {
  // first and last are output parameters, filled by the core from the sinogram, the geometry and
  // delta_xz.
  EngineCore::objectXRange(*m_Sinogram, *m_Geometry, m_TomoInputs->delta_xz, first, last);
}

// By now LengthZ is the volume's depth, the thickness that the
// initial-volume step stretched by zStretchFactor, so the sample thickness
// is LengthZ / zStretchFactor.
void HAADF_ReconstructionEngine::initializeROIMask(UInt8Array2Type::Pointer mask) {
  // Clamping to at least 1 keeps a zero or negative factor from dividing by zero or flipping the
  // sign; e.g. LengthZ 200 with factor 2 gives a thickness of 100.
  const int stretch = std::max(1, m_AdvParams->zStretchFactor);
  EngineCore::roiMask(*m_Sinogram, *m_Geometry, m_TomoInputs->delta_xz,
                      m_TomoInputs->LengthZ / stretch, *mask);
}

AMatrixCol::Pointer HAADF_ReconstructionEngine::calculateAMatrixColumn(
    uint16_t z, uint16_t x, RealVolumeType::Pointer response) {
  // The result is one column for voxel (z, x); the response array is read through the pointer, so
  // it must not be null.
  return EngineCore::aMatrixColumn(systemMatrixRecords(), z, x, *response);
}

uint64_t HAADF_ReconstructionEngine::calculateAMatrixColumns(RealVolumeType::Pointer response,
                                                             ColumnList& columns) {
  // The core fills columns and returns its own count; the geometry's Object data goes along as the
  // volume it reads.
  return EngineCore::aMatrixColumns(systemMatrixRecords(), *response, columns,
                                    m_Geometry->Object->data);
}

void HAADF_ReconstructionEngine::storeVoxelResponse(RealVolumeType::Pointer H_t,
                                                    ColumnList& responses) {
  // The message goes out at progress 0, before the core starts filling the responses.
  notify("Storing the response along Y-direction for each voxel line", 0, kReportMessage);
  // getVeryVerbose decides how much the core prints while it fills one response per voxel line.
  EngineCore::voxelLineResponses(systemMatrixRecords(), *H_t, responses, getVeryVerbose());
}
