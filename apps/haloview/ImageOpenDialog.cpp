/*
 * Builds the dialog from its designer form; progress values are dropped.
 */
#include "ImageOpenDialog.h"

ImageOpenDialog::ImageOpenDialog(QWidget* parent) : QDialog(parent) { setupUi(this); }

void ImageOpenDialog::setProgress(int value) { Q_UNUSED(value); }
