package com.example.calc;

/** The Java side of CalcExtension: each initialisation of the extension makes one. */
public class CalcHelper {
    public CalcHelper() {}

    public void hello() {
        System.out.println("CalcHelper: hello");
    }

    public int add(int a, int b) {
        int sum = a + b;
        System.out.println("CalcHelper: " + a + " + " + b + " = " + sum);
        return sum;
    }
}
