#pragma once
// Qt set-up of the fuzz targets that need an application object (a core one:
// the offscreen platform leaks its screen at exit): private
// data and configuration folders under the scratch folder, the offscreen
// platform, and Qt's messages dropped (the parsers log every refusal).
namespace fuzz {
void initQtApplication(int *argc, char ***argv);
} // namespace fuzz

// The libFuzzer start-up of a target that needs nothing but the application.
#define FUZZ_QT_APPLICATION_ONLY()                                       \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)         \
    {                                                                    \
        fuzz::initQtApplication(argc, argv);                             \
        return 0;                                                        \
    }
