"""The package's version, which is the version of the library it is built for: the
POSTBOX_VERSION_ numbers of include/postbox.h (a test holds the two together)."""
__version__ = "1.6.5"
