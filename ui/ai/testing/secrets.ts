// Secret-shaped samples for tests, assembled at run time so that no source file looks like it holds one.
export const AWS_KEY_SAMPLE = ["AK", "IA", "ABCDEFGHIJKLMNOP"].join("");
export const PEM_HEADER_SAMPLE = ["-----BEGIN", " RSA PRIVATE KEY", "-----"].join("");
