#include "io/MRCWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Observer.h"
#include "common/TyqFileIO64.h"
#include "common/Version.h"
#include "io/MRCHeader.h"

namespace {

void setLabel(MRCHeader* header, int index, const std::string& text) {
  // The label is already all NUL; a text longer than 80 characters is cut.
  std::memcpy(header->labels[index], text.data(),
              std::min(text.size(), sizeof(header->labels[index])));
}

}  // namespace

void MRCWriter::execute() {
  write();
}

int MRCWriter::write() {
  tyqPrintLine("MRC Output File:\n  " + m_OutputFile);
  if (m_OutputFile.empty()) {
    setFailure(-1, "MRCWriter: Output File was Not Set");
    return -1;
  }
  const VolumeBox& box = m_Box;
  const std::string boxProblem = volumeBoxProblem(m_Geometry.get(), m_Box);
  if (!boxProblem.empty()) {
    setFailure(-1, "MRCWriter: " + boxProblem);
    return -1;
  }
  if (!m_VoxelSize.isUsable()) {
    setFailure(-1, "MRCWriter: The voxel size is not a finite size above 0 nm");
    return -1;
  }
  FloatArray2Type::Pointer slice = box.makeSectionBuffer();
  if (slice == nullptr) {
    setFailure(-1, "MRCWriter: Could not allocate the section buffer");
    return -1;
  }

  TyqFileWriter64 file(m_OutputFile);
  // Each failure names its cause as the system gives it ("No space left on
  // device"), which is what the user can act on.
  if (!file.open()) {
    const std::string cause = file.errorText();
    setFailure(-1, "MRCWriter: Error opening output file for writing. '" + m_OutputFile + "'" +
                       (cause.empty() ? std::string() : " (" + cause + ")"));
    return -1;
  }
  const auto writeFailed = [this, &file]() {
    const std::string cause = file.errorText();
    setFailure(-1, "MRCWriter: Error writing to output file '" + m_OutputFile + "'" +
                       (cause.empty() ? std::string() : ": " + cause));
    return -1;
  };

  MRCHeader header;
  std::memset(static_cast<void*>(&header), 0, sizeof(header));
  header.nx = int32_t(box.nx());
  header.ny = int32_t(box.ny());
  header.nz = int32_t(box.nz());
  header.mode = 2;
  header.mx = header.nx;
  header.my = header.ny;
  header.mz = header.nz;
  // The cell in angstrom: one voxel size (nm) per grid interval.
  header.xlen = static_cast<float>(double(header.nx) * m_VoxelSize.x * 10.0);
  header.ylen = static_cast<float>(double(header.ny) * m_VoxelSize.y * 10.0);
  header.zlen = static_cast<float>(double(header.nz) * m_VoxelSize.z * 10.0);
  header.alpha = 90.0f;
  header.beta = 90.0f;
  header.gamma = 90.0f;
  header.mapc = 1;
  header.mapr = 2;
  header.maps = 3;
  header.next = header.nz * kFEIHeaderRecordSize;
  std::memcpy(header.map, "MAP ", 4);
  header.machst[0] = 0x44;
  header.machst[1] = 0x41;
  header.nlabl = 3;
  setLabel(&header, 0, MRCLabels::FeiRightsNotice);
  setLabel(&header, 1, MRCLabels::VornProjectLine);
  setLabel(&header, 2, libraryVersionString());
  if (file.write(&header, kMRCHeaderSize) != kMRCHeaderSize) {
    return writeFailed();
  }

  // One FEI record per section; only float 11 is set: the pixel size of the
  // section in metres, the voxel size along x.
  FEIHeader record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  record.pixel_size = static_cast<float>(m_VoxelSize.x * 1.0e-9);
  for (int32_t z = 0; z < header.nz; ++z) {
    if (file.write(&record, kFEIHeaderRecordSize) != kFEIHeaderRecordSize) {
      return writeFailed();
    }
  }

  // Sections from the top of the box down.
  VolumeStatistics stats;
  const int64_t sectionBytes = int64_t(box.nx() * box.ny() * sizeof(float));
  for (int32_t z = int32_t(box.zEnd) - 1; z >= int32_t(box.zStart); --z) {
    box.copySection(*m_Geometry->Object, uint16_t(z), slice->data, &stats);
    if (file.write(slice->data, sectionBytes) != sectionBytes) {
      return writeFailed();
    }
  }

  // amean = sum / number of values, summed in double precision. An empty box
  // has no values and keeps 0 in all three.
  float stat[3] = {0.0f, 0.0f, 0.0f};
  if (stats.count > 0) {
    stat[0] = stats.minimum;
    stat[1] = stats.maximum;
    stat[2] = static_cast<float>(stats.sum / double(stats.count));
  }
  const int64_t statOffset = offsetof(MRCHeader, amin);
  if (file.seek(statOffset, SEEK_SET) != statOffset ||
      file.write(stat, sizeof(stat)) != int64_t(sizeof(stat))) {
    return writeFailed();
  }
  // The file is complete only once it is closed and in place.
  if (!file.close()) return writeFailed();

  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Writing the MRC Output File", 0, kReportMessage);
  return 1;
}
