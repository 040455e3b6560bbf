# Run by CPack before it packs: the Debian package alone gets Emacs's site start-up file,
# which loads the autoloads, as Debian's Emacs packages do, and which the package marks as a
# configuration file.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/emacs/site-start.d/50errextract.el"
[[;; -*- emacs-lisp -*- errextract's commands, loaded at first use.
(if (not (file-exists-p "/usr/share/emacs/site-lisp/errextract.el"))
    (message "Package errextract removed but not purged.  Skipping setup.")
  (load "/usr/share/emacs/site-lisp/errextract-autoloads" nil t))
]])
endif()
