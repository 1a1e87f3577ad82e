#pragma once
// Qt Quick draws with OpenGL, and aborts when no OpenGL context can be made
// (a virtual machine without GL, a headless session). Such a system gets
// the software renderer instead.
#include <QString>

#include <functional>
#include <memory>

// Without graphics hardware (or when the setting "graphics.renderer" says
// "software") the software renderer is chosen at once, and no OpenGL driver
// is loaded at all. Otherwise finds out whether an OpenGL context can be made
// without holding up the main thread: the trial context (which loads and relocates the GL driver,
// the slow part) is made on a thread of its own while the caller does the
// rest of its start-up; the driver stays loaded for the window's own context.
// Construct after the application object exists; call finish() before any
// window is made. A renderer chosen by the environment (QT_QUICK_BACKEND) is
// left alone. A trial that has not answered within "graphics.trialMaxMs"
// (a driver that hangs) counts as failed: the software renderer is chosen
// and the log says so.
class SceneGraphChoice {
public:
    // trial: makes the throw-away context (tests hand in their own).
    explicit SceneGraphChoice(std::function<bool()> trial = nullptr);
    ~SceneGraphChoice();
    SceneGraphChoice(const SceneGraphChoice &) = delete;
    SceneGraphChoice &operator=(const SceneGraphChoice &) = delete;

    // Waits for the trial and selects the software renderer when it failed.
    // Returns true when the software renderer was selected.
    bool finish();

    // Whether a trial still runs in the driver, after waiting for its end
    // within the bound (unless finish() already gave up on it). The
    // application it makes its context with must then not be destroyed:
    // the program leaves without its exit's clean-up.
    bool trialStillRunning();

private:
    struct Trial;
    void choose();
    std::function<bool()> m_makeContext;
    std::shared_ptr<Trial> m_trial;
    int m_trialMs = 10000;
    bool m_needed = false;
    bool m_finished = false;
    QString m_software;  // why the software renderer is chosen without a trial
};

// Both steps at once, on the calling thread's time.
bool chooseSceneGraphBackend();

class QWindow;

// A window closed to the tray gives back its scene graph and OpenGL context
// (the software rasteriser's threads end with the context), so the hidden
// program wakes as lightly as it can; showing it again builds them anew.
// The pixmap cache is emptied too.
void releaseGraphicsWhileHidden(QWindow *window);
