side=client port=15916 cmd=iperf -c 127.0.0.1 -p 15916 -e -i 1 --bounceback=5 --bounceback-period=0.2 -t 2
exit=0
