/*
 * Holds fixed names as const char arrays; being const at namespace scope, each has internal
 * linkage, so every file that includes this gets its own copy and no two definitions clash when
 * linking.
 */
#pragma once

// Names of the temporary and output files of a run and the VTK scalar name.
namespace ReconFiles {
const char BraggSelectorFile[] = "BraggSelector.mrc";
const char CostFunctionFile[] = "CostFunc.bin";
const char CostFunctionCoefficientsFile[] = "CostFunctionCoefficients.bin";
const char DetectorResponseFile[] = "DetectorResponse.bin";
const char FilteredMagMapFile[] = "FilteredMagMap.bin";
const char FinalGainParametersFile[] = "FinalGainParameters.bin";
const char FinalOffsetParametersFile[] = "FinalOffsetParameters.bin";
const char FinalVariancesFile[] = "FinalVariances.bin";
const char ForwardProjectedObjectFile[] = "ForwardProjectedObject.bin";
const char MagnitudeMapFile[] = "MagnitudeMap.bin";
// Shares its stem with ReconstructedVtkFile; only the extension tells the two volume files apart.
const char ReconstructedMrcFile[] = "ReconstructedVolume.rec";
const char ReconstructedObjectFile[] = "ReconstructedObject.bin";
const char ReconstructedSinogramFile[] = "ReconstructedSinogram.bin";
const char ReconstructedVtkFile[] = "ReconstructedVolume.vtk";
const char UpsampledObjectFile[] = "UpsampledObject.bin";
const char VoxelProfileFile[] = "VoxelProfile.bin";
// Not a file name but the label of the scalar data.
const char VtkScalarName[] = "TomoVoxel";
}  // namespace ReconFiles
