// A library that loads but serves nothing: it exports no factory.
extern "C" __attribute__((visibility("default"))) int zplexar_com_test_nothing() {
  return 0;
}
