// Placeholder; replaced below.
public final class BindingBench { public static void main(String[] a) {} }
