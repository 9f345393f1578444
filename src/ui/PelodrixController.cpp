#include "ui/PelodrixController.h"

#include <QFile>

PelodrixController::PelodrixController(QObject* parent)
    : QObject(parent), locator(static_cast<locator_face&>(*this)), m_thread(this) {}

// The workers end while this face can still take their last calls.
PelodrixController::~PelodrixController() { Shutdown(); }

worker_result PelodrixController::StartUpload(std::uint32_t ip, std::uint16_t port, const QString& file,
                                              const tftp_settings& settings) {
    return locator::StartUpload(ip, port, QFile::encodeName(file).toStdString(), settings);
}
