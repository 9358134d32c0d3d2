// Importing this module hands the area's views to the frame (see ../../shell/layout/registry).
export {};
