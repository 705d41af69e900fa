#pragma once
// The platform's own names live in an inline namespace: in the suite library they get linkage
// names of their own (no global Trim() or TForm in a host process), while the module's code
// reads them unqualified, as its design writes them. moc is shown the classes outside it, so
// that their run-time class names stay as the design gives them ("TLabel").
#ifdef Q_MOC_RUN
#define PLATFORM_BEGIN_NAMESPACE
#define PLATFORM_END_NAMESPACE
#else
#define PLATFORM_BEGIN_NAMESPACE inline namespace platform {
#define PLATFORM_END_NAMESPACE }
#endif
