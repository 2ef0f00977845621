#include "QXMediaSDK/QXResourceDownloadManager.h"

QXResourceDownloadManager::~QXResourceDownloadManager() = default;
