#include "HAADF/HAADF_ForwardModel.h"

int HAADF_ForwardModel::initializeGains() {
  return -1;
}
int HAADF_ForwardModel::initializeOffsets() {
  return -1;
}
int HAADF_ForwardModel::initializeVariances() {
  return -1;
}
void HAADF_ForwardModel::calculateH_t(RealVolumeType::Pointer, double) {}
void HAADF_ForwardModel::writeNuisanceParameters(Sinogram::Pointer) {
  m_ErrorCondition = -1;
}
void HAADF_ForwardModel::writeSinogram(Sinogram::Pointer, RealVolumeType::Pointer) {
  m_ErrorCondition = -1;
}
void HAADF_ForwardModel::writeRawGeometry(const std::string&) {
  m_ErrorCondition = -1;
}
void HAADF_ForwardModel::writeVtkFile(const std::string&, uint16_t, uint16_t) {
  m_ErrorCondition = -12;
}
void HAADF_ForwardModel::writeMRCFile(const std::string&, uint16_t, uint16_t) {
  m_ErrorCondition = -1;
}
void HAADF_ForwardModel::writeAvizoFile(const std::string&, uint16_t, uint16_t) {
  m_ErrorCondition = -1;
}

void resetNuisanceParameters(HAADF_ForwardModel::Pointer model) {
  model->setGains(RealArray1Type::Pointer());
  model->setOffsets(RealArray1Type::Pointer());
  model->setVariances(RealArray1Type::Pointer());
}
