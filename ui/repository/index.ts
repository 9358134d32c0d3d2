// Importing this module hands the repository views (tags, signing, settings pages) to the
// frame (see ../shell/layout/registry).
export {};
